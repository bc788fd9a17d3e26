"""The console on the host: a pseudo-terminal (typed lines, pasted blocks,
Ctrl-C), plain pipes, and a terminal on standard input in raw mode that is
restored however the simulator ends."""
import os
import pty
import signal
import subprocess
import termios
import time

import common
from common import Board, ScratchTest


class PtyConsole(ScratchTest):
    def board(self, script):
        return Board(common.tallow(), "run", self.write("p.py", script), flash=self.path("flash.bin"))

    def test_line_paste_and_interrupt(self):
        block = bytes(32 + (i * 7) % 95 for i in range(4096))
        script = (
            "import sys, usb_cdc\n"
            "print('ready')\n"
            "print('echo:', input())\n"
            # nothing is read until the pasted block has filled the queue
            "while usb_cdc.console.in_waiting < 128:\n"
            "    pass\n"
            "data = sys.stdin.read(4096)\n"
            "print('len', len(data), 'sum', sum(data.encode()))\n"
            "print('spin')\n"
            "while True:\n"
            "    pass\n")
        with self.board(script) as b:
            b.expect(b"ready\r\n")
            b.send(b"hello\r")
            b.expect(b"echo: hello\r\n")
            b.send(block)
            b.expect(b"len 4096 sum %d\r\n" % sum(block))
            b.expect(b"spin\r\n")
            b.send(b"\x03")
            b.expect(b"KeyboardInterrupt")
            self.assertEqual(b.wait(), 1)

    def test_interrupt_reaches_a_program_that_reads_nothing(self):
        # 1000 unread bytes fill the receive queue; Ctrl-C behind them still
        # stops the program.
        with self.board("print('spin')\nwhile True:\n    pass\n") as b:
            b.expect(b"spin\r\n")
            b.send(b"x" * 1000 + b"\x03")
            b.expect(b"KeyboardInterrupt")
            self.assertEqual(b.wait(), 1)

    def test_interrupt_discards_typed_ahead_bytes(self):
        script = (
            "print('ready')\n"
            "try:\n"
            "    while True:\n"
            "        pass\n"
            "except KeyboardInterrupt:\n"
            "    print('stopped')\n"
            "print('next:', input())\n")
        with self.board(script) as b:
            b.expect(b"ready\r\n")
            b.send(b"lost\x03")
            b.expect(b"stopped\r\n")
            b.send(b"kept\r")
            b.expect(b"next: kept\r\n")
            self.assertEqual(b.wait(), 0)

    def test_interrupt_ends_a_waiting_serial_read(self):
        script = ("import usb_cdc\n"
                  "print('reading')\n"
                  "try:\n"
                  "    usb_cdc.console.read(10)\n"
                  "except KeyboardInterrupt:\n"
                  "    print('interrupted')\n")
        with self.board(script) as b:
            b.expect(b"reading\r\n")
            b.send(b"abc\x03")
            b.expect(b"interrupted\r\n")
            self.assertEqual(b.wait(), 0)

    def test_usb_cdc_console_object(self):
        script = (
            "import usb_cdc\n"
            "c = usb_cdc.console\n"
            "print(type(c).__name__, usb_cdc.data, c.connected, c.out_waiting, c.timeout)\n"
            "while c.in_waiting < 6:\n"
            "    pass\n"
            "print('waiting', c.in_waiting)\n"
            "print(c.read(3))\n"
            "c.reset_input_buffer()\n"
            "print('after reset', c.in_waiting)\n"
            "c.timeout = 0\n"
            "print(c.read(5))\n"
            "c.timeout = 0.25\n"
            "print(c.timeout, c.write_timeout)\n"
            "c.write_timeout = None\n"
            "print(c.write(b'raw\\n'))\n"
            "print(c.reset_output_buffer())\n"
            "import sys\n"
            "sys.stdout.write('a\\nb\\r\\nc\\n')\n")
        with self.board(script) as b:
            b.expect(b"Serial None True 0 None\r\n")
            b.send(b"abcdef")
            b.expect(b"waiting 6\r\nb'abc'\r\nafter reset 0\r\nb''\r\n0.25 None\r\nraw\n4\r\nNone\r\n"
                     b"a\r\nb\r\nc\r\n")
            self.assertEqual(b.wait(), 0)


class PromptOnPty(ScratchTest):
    def test_typed_line_is_echoed_and_run(self):
        with Board(common.tallow(), flash=self.path("flash.bin"), usb_disk=self.path("u.sock")) as b:
            b.enter_prompt()
            b.send(b"6*7\r")
            b.expect(b"6*7\r\n42\r\n>>> ")
            b.send(b"print('a\\nb')\r")
            b.expect(b"a\r\nb\r\n>>> ")
            b.send(b"\x04")
            b.expect(b"soft reboot\r\n")


class PipeConsole(ScratchTest):
    def run_piped(self, script, data):
        return subprocess.run([common.tallow(), "--flash", self.path("flash.bin"), "run", self.write("p.py", script)],
                              input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def test_carriage_return_reads_as_line_feed_and_end_of_input(self):
        script = ("import sys\n"
                  "print(repr(sys.stdin.read(3)))\n"
                  "print(repr(input()))\n"
                  "try:\n"
                  "    input()\n"
                  "except EOFError:\n"
                  "    print('EOF')\n")
        p = self.run_piped(script, b"ab\rline\n")
        self.assertEqual(p.stdout, b"'ab\\n'\n'line'\nEOF\n")
        self.assertEqual(p.returncode, 0)


class StdioTerminal(ScratchTest):
    """--console stdio on a terminal: raw while the board runs, restored at
    the end, also when a signal ends the simulator."""

    def start(self, script):
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        p = subprocess.Popen([common.tallow(), "--flash", self.path("flash.bin"), "run", self.write("p.py", script)],
                             stdin=slave, stdout=slave, stderr=subprocess.PIPE)
        return master, slave, before, p

    def read_until(self, master, needle, timeout=20):
        got = b""
        end = time.monotonic() + timeout
        while needle not in got:
            self.assertLess(time.monotonic(), end, got)
            import select
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                got += os.read(master, 4096)
        return got

    def test_output_to_a_pipe_stays_text(self):
        master, slave = pty.openpty()
        try:
            p = subprocess.run([common.tallow(), "--flash", self.path("flash.bin"), "run",
                                self.write("p.py", "print('a')\nprint('b')\n")],
                               stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
            self.assertEqual(p.stdout, b"a\nb\n")
        finally:
            os.close(master)
            os.close(slave)

    def test_raw_mode_and_restore(self):
        for how in ("exit", "SIGTERM", "SIGHUP"):
            with self.subTest(how=how):
                master, slave, before, p = self.start("print('up')\nprint(input())\nwhile True:\n    pass\n")
                try:
                    self.read_until(master, b"up\r")
                    raw = termios.tcgetattr(slave)
                    self.assertEqual(raw[3] & (termios.ICANON | termios.ECHO | termios.ISIG), 0)
                    # Ctrl-C is a byte for the board, not a signal
                    os.write(master, b"\x03")
                    if how == "exit":
                        self.read_until(master, b"KeyboardInterrupt")
                        self.assertEqual(p.wait(20), 1)
                    else:
                        p.send_signal(getattr(signal, how))
                        p.wait(20)
                    self.assertEqual(termios.tcgetattr(slave), before)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stderr.close()
                    os.close(master)
                    os.close(slave)

    def test_quit_key_ends_the_simulator_with_the_drive_written(self):
        # Ctrl-] ends a simulator whose console is this terminal; what the
        # program wrote to the drive is kept and the terminal is restored.
        master, slave, before, p = self.start(
            "import storage\nstorage.remount('/', readonly=False)\n"
            "with open('/kept.txt', 'w') as f:\n    f.write('kept')\n"
            "print('up')\nwhile True:\n    pass\n")
        try:
            self.read_until(master, b"up\r")
            os.write(master, b"\x1d")
            self.assertEqual(p.wait(20), 0)
            self.assertIn(b"Ctrl-]", p.stderr.read())
            self.assertEqual(termios.tcgetattr(slave), before)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()
            os.close(master)
            os.close(slave)
        got = subprocess.run([common.tallow(), "--flash", self.path("flash.bin"), "drive", "get", "/kept.txt", "-"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertIn(b"kept", got.stdout + got.stderr)


if __name__ == "__main__":
    common.main()

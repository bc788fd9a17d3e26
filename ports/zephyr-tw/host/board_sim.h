// The simulated board's pins, buses and attached devices: the devices
// file, the trace, the control channel and the test hooks behind them.
// Host code and tests only; the firmware sees these devices through the
// OS services (os/gpio.h, os/i2c.h, os/spi.h, os/uart.h).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Options (parsed by sim_init):
//   --devices PATH   attach the devices described in PATH (docs/devices.md)
//   --trace PATH     write one line per output-pin change and bus transaction
//   --control PATH   listen for control commands on a Unix socket at PATH

// Takes argv[*i] (and its value) when it is one of the options above:
// 1 when taken, 0 when not one of them, -1 after reporting a bad value.
int sim_board_option(int argc, char **argv, int *i);
// Applies the options once the simulator is set up: loads the devices
// file, opens the trace, starts the control channel. False after reporting
// an error on stderr.
bool sim_board_start();

// ---------------------------------------------------------------------------
// Trace. Lines are "<uptime ms with 3 decimals> <event>".

bool sim_trace_open(const char *path);   // truncated first; null closes it
bool sim_trace_append(const char *path);
void sim_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether a trace is being written (so that callers can skip formatting).
bool sim_trace_enabled();

// ---------------------------------------------------------------------------
// Devices: the text of one devices-file line ("pin D2 high", "i2c 0x40
// regs ...", see docs/devices.md). Return 0, or -1 with a message in err.

int sim_board_attach(const char *line, char *err, size_t err_size);
// "i2c 0x40", "spi 0", "uart", "pin D2".
int sim_board_detach(const char *what, char *err, size_t err_size);
// Removes every attached device and external drive (tests).
void sim_board_reset();
// Runs one control command, writing the one-line answer (without the line
// feed) into reply.
void sim_board_command(const char *line, char *reply, size_t reply_size);

// ---------------------------------------------------------------------------
// Pins.

// A board name (D13, LED, USER_SW7) or a chip pin name (PGPIO9_03).
bool sim_pin_lookup(const char *name, unsigned *port, unsigned *line);
// The chip name of a pin.
const char *sim_pin_name(unsigned port, unsigned line, char *buf, size_t size);
// Drives the line from outside: 0 or 1, or -1 to let it float.
void sim_pin_drive(unsigned port, unsigned line, int level);
// The level on the line as it stands (output, outside drive, pull).
int sim_pin_level(unsigned port, unsigned line);

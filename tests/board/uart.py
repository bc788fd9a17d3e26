# Sends and receives on the UART loopback.
import board

uart = board.UART()
uart.timeout = 0.1
uart.write(b"ping\r\n")
print(uart.readline())
uart.write(b"\x00\xff")
print(uart.read(2), uart.read(1))

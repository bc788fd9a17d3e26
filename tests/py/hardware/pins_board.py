# tallow-test: args --devices {dir}/devices.txt
# The pin list, the board's names, the processor and the chip-wide calls.
import board
import microcontroller

# printing: a pin with a board name prints as its first name in the board
# table; any other as microcontroller.pin.NAME
for p in (board.LED, board.D3, board.LED1, board.D13, board.A0, microcontroller.pin.PGPIO1_00,
          microcontroller.pin.PFGPIO3_31, microcontroller.pin.PGPIO9_27):
    print(p)
print(board.LED is board.D3 is microcontroller.pin.PGPIO9_03)

names = [n for n in dir(microcontroller.pin) if n.startswith("P")]
print(len(names), names == sorted(names), names[0], names[-1])
print(type(board.LED), type(board.LED) is microcontroller.Pin)
print(board.board_id)

# the ready-made buses are one object each, under every name
print(board.I2C() is board.LPI2C5() is board.ARDUINO_I2C() is board.NXP_MIPI_I2C())
print(board.UART() is board.LPUART1())
print(type(board.I2C()), type(board.UART()))

cpu = microcontroller.cpu
print(cpu.frequency, cpu.reset_reason, cpu.temperature, cpu.voltage)
uid = cpu.uid
print(type(uid), len(uid), uid is not cpu.uid)
print(microcontroller.nvm, microcontroller.watchdog)
for member in (microcontroller.ResetReason.POWER_ON, microcontroller.ResetReason.RESCUE_DEBUG,
               microcontroller.RunMode.UF2, microcontroller.RunMode.BOOTLOADER):
    print(member)

# interrupts nest
for _ in range(3):
    microcontroller.disable_interrupts()
for _ in range(3):
    microcontroller.enable_interrupts()
microcontroller.delay_us(10)

for mode in (microcontroller.RunMode.NORMAL, microcontroller.RunMode.UF2, microcontroller.RunMode.BOOTLOADER,
             microcontroller.RunMode.SAFE_MODE):
    print(microcontroller.on_next_reset(mode))
for bad in (2, None, microcontroller.ResetReason.UNKNOWN):
    try:
        microcontroller.on_next_reset(bad)
    except ValueError as e:
        print("ValueError", e)

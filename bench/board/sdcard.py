# The SD card's block transfers on the simulated board: single-block and
# 16-block reads, and sequential writes (one streaming transfer).
# Make the card's image and run with the devices file beside this:
#   mkfs.fat -C /tmp/tallow_bench_sd.img 8192
#   build/host/tallow --devices bench/board/sdcard_devices.txt run bench/board/sdcard.py [SCALE]
# SCALE (default 1) multiplies the block counts; comparing instruction
# counts at two scales gives the cost of one block.
import sys

import board
import busio
import sdcardio

SCALE = int(sys.argv[1]) if len(sys.argv) > 1 else 1
N = 64 * SCALE

spi = busio.SPI(board.D13, board.D11, board.D12)
sd = sdcardio.SDCard(spi, board.D10, baudrate=24000000)
one = bytearray(512)
many = bytearray(16 * 512)
for i in range(N):
    sd.readblocks(i, one)
for i in range(N // 16):
    sd.readblocks(i * 16, many)
for i in range(N):
    sd.writeblocks(1000 + i, one)
sd.sync()
print("blocks", 3 * N)

#!/bin/sh
# Prints the code and data size of the Cortex-M7 build of the core.
set -e
lib="$1/libtallow_core.a"
arm-none-eabi-size -t "$lib" | awk 'END { printf "target (cortex-m7): text %d bytes, data %d bytes, bss %d bytes\n", $1, $2, $3 }'

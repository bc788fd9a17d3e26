#!/bin/sh
# Prints the bytecode the compiler makes of a Python file, or of the code
# given with -c, as the compiler tests show it:
#   tools/disasm.sh FILE.py
#   tools/disasm.sh -c 'for i in range(3): print(i)'
set -e
here="$(dirname "$0")/.."
cross="${VLY_CROSS:-$here/build/host/vly-cross}"
if [ "$1" = "-c" ]; then
    tmp="$(mktemp --suffix=.py)"
    trap 'rm -f "$tmp"' EXIT
    printf '%s\n' "$2" > "$tmp"
    "$cross" --disasm "$tmp"
else
    exec "$cross" --disasm "$1"
fi

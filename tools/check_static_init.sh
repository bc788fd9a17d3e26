#!/bin/sh
# The core must not need start-up code: every table is constant-initialised.
# A dynamic initialiser shows up as a .init_array entry or a _GLOBAL__sub_I_
# function in an object file of the core library.
set -e
lib="$1/libtallow_core.a"
bad=$(nm -C "$lib" 2>/dev/null | grep -E '_GLOBAL__sub_I_|__static_initialization' || true)
if [ -n "$bad" ]; then
    echo "dynamic initialisers in the core:"; echo "$bad"; exit 1
fi
echo "core has no dynamic initialisers"

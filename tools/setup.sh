#!/bin/sh
# Installs what the build needs on a Debian 12 machine. Idempotent: when
# everything is present it only checks and returns.
set -e

need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt_stale=1
fi

for p in build-essential cmake ninja-build g++-multilib python3 googletest \
         gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
         zlib1g-dev:i386 libmbedtls-dev:i386 valgrind \
         dosfstools mtools libnbd-bin python3-msgpack; do
    have_pkg "$p" || need="$need $p"
done

if [ -n "$need" ]; then
    echo "setup: installing$need"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $need
fi

#!/usr/bin/env bash
# The router's own target, 32-bit ARM with glibc: the whole suite, under
# qemu's user-mode emulator (see test-cross.sh).
set -euo pipefail
exec "$(dirname "$0")/test-cross.sh" arm-linux-gnueabihf "$@"

#!/bin/sh
# Fails unless the program's NEEDED entries are the C library (and its loader) only.
set -eu
bin=$1
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $needed"
[ -n "$needed" ] || { echo "no NEEDED entries found"; exit 1; }
for lib in $needed; do
  case $lib in
    libc.so.*|ld-linux*.so.*) ;;
    *) echo "unexpected run-time dependency: $lib"; exit 1 ;;
  esac
done

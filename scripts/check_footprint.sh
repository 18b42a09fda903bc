#!/bin/sh
# Footprint of the shipped client:
#   - it needs the C library alone: NEEDED lists glibc's or musl's libc (and
#     glibc's loader) only, or nothing in a static build (no libstdc++,
#     libgcc_s, libm);
#   - none of the utility module's unused parts are linked in;
#   - stripped, it stays within the size budget of its target (bytes; 0
#     skips the check, for debug builds; any other text fails it).
# usage: check_footprint.sh BINARY READELF NM STRIP BUDGET
set -eu
bin=$1 readelf=$2 nm=$3 strip=$4 budget=$5

needed=$("$readelf" -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# No program interpreter: a static program (a static PIE keeps a dynamic
# section, for relocating itself, but needs no library).
if ! "$readelf" -l "$bin" | grep -q 'program interpreter'; then
  [ -z "$needed" ] || { echo "static, yet NEEDED: $needed"; exit 1; }
  echo "static: no run-time dependencies"
else
  echo "NEEDED: $needed"
  [ -n "$needed" ] || { echo "no NEEDED entries found"; exit 1; }
  for lib in $needed; do
    case $lib in
      libc.so.*|libc.so|ld-linux*.so.*|ld.so.*) ;; # ld.so.1: glibc's loader on MIPS
      *) echo "unexpected run-time dependency: $lib"; exit 1 ;;
    esac
  done
fi

# The client calls none of these; section garbage collection must drop them.
unused=$("$nm" "$bin" | grep -E ' (mcc_country_table|format_bytes|arp_lookup_mac|bridge_fdb_lookup|resolve_host|find_bridge_of|wwan_byte_counters|log_message)$' || true)
if [ -n "$unused" ]; then
  echo "linked in but never called:"
  echo "$unused"
  exit 1
fi

case $budget in
  0) exit 0 ;;
  *[!0-9]*) echo "$budget"; exit 1 ;;
esac
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"$strip" -o "$stripped" "$bin"
size=$(wc -c <"$stripped")
echo "stripped size: $size bytes (budget $budget)"
[ "$size" -le "$budget" ] || { echo "over the size budget"; exit 1; }

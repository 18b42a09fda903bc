#!/bin/sh
# Footprint of the shipped client:
#   - NEEDED lists the C library and its loader only (no libstdc++, libgcc_s, libm);
#   - none of the utility module's unused parts are linked in;
#   - stripped, it stays within the size budget (bytes; 0 skips the check).
# usage: check_footprint.sh BINARY READELF NM STRIP BUDGET
set -eu
bin=$1 readelf=$2 nm=$3 strip=$4 budget=$5

needed=$("$readelf" -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $needed"
[ -n "$needed" ] || { echo "no NEEDED entries found"; exit 1; }
for lib in $needed; do
  case $lib in
    libc.so.*|ld-linux*.so.*) ;;
    *) echo "unexpected run-time dependency: $lib"; exit 1 ;;
  esac
done

# The client calls none of these; section garbage collection must drop them.
unused=$("$nm" "$bin" | grep -E ' (mcc_country_table|format_bytes|arp_lookup_mac|bridge_fdb_lookup|resolve_host|find_bridge_of|wwan_byte_counters|log_message)$' || true)
if [ -n "$unused" ]; then
  echo "linked in but never called:"
  echo "$unused"
  exit 1
fi

if [ "$budget" -gt 0 ]; then
  stripped=$(mktemp)
  trap 'rm -f "$stripped"' EXIT
  "$strip" -o "$stripped" "$bin"
  size=$(wc -c <"$stripped")
  echo "stripped size: $size bytes (budget $budget)"
  [ "$size" -le "$budget" ] || { echo "over the size budget"; exit 1; }
fi

#!/usr/bin/env bash
# Builds uplinkd_cli and the development daemon, then runs the client against
# it: with arguments, that one command; without, a short tour. Everything runs
# in a private mount namespace with its own /var/run, so a real uplinkd on
# this machine is never disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  scripts/install-deps.sh cmake make g++ util-linux mount
  # A build of its own, without the tests and so without GoogleTest.
  cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-demo -j "$(nproc)" --target uplinkd_cli uplinkd-sim >/dev/null
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift

mount -t tmpfs tmpfs /var/run
./build-demo/uplinkd-sim 2>/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -S /var/run/uplinkd/global ] && break
  sleep 0.05
done

run() {
  printf '$ uplinkd_cli %s\n' "$*"
  status=0
  ./build-demo/uplinkd_cli "$@" || status=$?
  [ "$status" -eq 0 ] || printf '(exit status %s)\n' "$status"
}

if [ $# -gt 0 ]; then
  ./build-demo/uplinkd_cli "$@"
  exit
fi

run help stats
run stats
run get-current-backhaul
run lte-ip 10.64.1.2
run lte-net-mask 255.255.255.252
run set-lte-roaming primary enable
run get-lte-config
run set-debug-level 9
run set-internet-host idx=1 addr=probe.example portno=8080
run get-internet-host
run at-cmd AT+CSQ
run simulate-lte-nw-lose
run get-current-backhaul
run terminate-uplinkd
run stats

#!/usr/bin/env bash
# Benchmarks `uplinkd_cli stats` against a minimal reference client written in
# C (bench/ref_client.c; ref_required is the same doing the work the client
# must do beyond one request) and against socat, all three against the development
# daemon answering at once, in one run inside a private mount namespace.
# Reports wall time (hyperfine), instructions (callgrind), syscalls (strace),
# peak RSS, stripped size and NEEDED libraries. Run by hand, as root:
#   bench/run.sh [runs]            (default 500 runs per command)
# and copy what it prints into bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
out=$here/build-bench

if [ "${1:-}" != "--inside" ]; then
  scripts/install-deps.sh cmake make g++ hyperfine valgrind strace socat time binutils util-linux
  cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$out" -j "$(nproc)" --target uplinkd_cli uplinkd-sim >/dev/null
  # The same compiler and release flags as the client.
  gcc -Os -DNDEBUG -Wall -Wextra -Werror -o "$out/ref_client" bench/ref_client.c
  gcc -Os -DNDEBUG -Wall -Wextra -Werror -DREF_REQUIRED_WORK -o "$out/ref_required" \
    bench/ref_client.c
  exec unshare --mount --propagation private "$0" --inside "${1:-500}"
fi
runs=$2

# RAM-backed /var/run and /tmp, as on the router.
mount -t tmpfs tmpfs /var/run
mount -t tmpfs tmpfs /tmp
printf GET_STATS >/var/run/request
"$out/uplinkd-sim" --reply "OK" 2>/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S /var/run/uplinkd/global ] && break; sleep 0.05; done

cli="$out/uplinkd_cli stats"
ref="$out/ref_client"
req="$out/ref_required"
socat_cmd="socat -t 0.05 OPEN:/var/run/request!!STDOUT UNIX-SENDTO:/var/run/uplinkd/global,bind=/tmp/socat_bench,unlink-early,unlink-close"

echo "## $(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
echo
rounds=5
per_round=$((runs / rounds))
echo "### Wall time (hyperfine -N: $rounds rounds of $per_round runs, order alternating, after 30 warm-up runs)"
echo
# Short runs drift as the machine warms and its caches fill; alternating the
# order round by round keeps the drift out of the ratio.
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    order=(-n uplinkd_cli "$cli" -n ref_client "$ref" -n ref_required "$req" -n socat "$socat_cmd")
  else
    order=(-n socat "$socat_cmd" -n ref_required "$req" -n ref_client "$ref" -n uplinkd_cli "$cli")
  fi
  hyperfine -N --warmup 30 --runs "$per_round" --export-json "$out/hyperfine.$round.json" \
    "${order[@]}" >"$out/hyperfine.$round.txt" 2>&1
done
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for r in range(1, rounds + 1):
    for res in json.load(open(f"{out}/hyperfine.{r}.json"))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
ref = statistics.median(times["ref_client"])
print("| command | median | mean ± σ | ratio to reference |")
print("|---|---|---|---|")
for name in ("uplinkd_cli", "ref_client", "ref_required", "socat"):
    t = times[name]
    med = statistics.median(t)
    print(f"| {name} | {med*1e6:.0f} µs | {statistics.mean(t)*1e6:.0f} ± {statistics.stdev(t)*1e6:.0f} µs | {med/ref:.3f} |")
PY
echo

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
cli_ins=$(instructions $cli)
ref_ins=$(instructions $ref)
req_ins=$(instructions $req)
echo "### Instructions of one run (callgrind)"
echo
echo "| command | instructions | ratio to reference |"
echo "|---|---|---|"
echo "| uplinkd_cli | $cli_ins | $(awk "BEGIN{printf \"%.3f\", $cli_ins/$ref_ins}") |"
echo "| ref_client | $ref_ins | 1.000 |"
echo "| ref_required | $req_ins | $(awk "BEGIN{printf \"%.3f\", $req_ins/$ref_ins}") |"
echo

syscalls() {
  strace -qq -o "$out/strace.txt" "$@" >/dev/null
  sed -n 's/^\([a-z_0-9]*\)(.*/\1/p' "$out/strace.txt"
}
syscalls $cli >"$out/cli.syscalls"
syscalls $ref >"$out/ref.syscalls"
echo "### Syscalls of one run (strace)"
echo
echo "- uplinkd_cli: $(wc -l <"$out/cli.syscalls") calls; reference: $(wc -l <"$out/ref.syscalls") calls"
echo "- made by uplinkd_cli beyond the reference (name: count):"
sort "$out/cli.syscalls" | uniq -c | while read -r n name; do
  r=$(grep -cx "$name" "$out/ref.syscalls" || true)
  if [ "$n" -gt "$r" ]; then echo "  - $name: $((n - r)) more ($n against $r)"; fi
done
echo

rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "### Peak RSS, stripped size, NEEDED"
echo
echo "| command | peak RSS | stripped size | NEEDED |"
echo "|---|---|---|---|"
for name in uplinkd_cli ref_client; do
  bin=$out/$name
  strip -o "$out/$name.stripped" "$bin"
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ $name = uplinkd_cli ] && cmd=$cli || cmd=$ref
  echo "| $name | $(rss $cmd) KiB | $(wc -c <"$out/$name.stripped") bytes | $needed|"
done
echo "| socat | $(rss $socat_cmd) KiB | | |"

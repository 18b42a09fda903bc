#!/usr/bin/env bash
# Benchmarks `uplinkd_cli stats` against a minimal reference client written in
# C (bench/ref_client.c; ref_required is the same doing the work the client
# must do beyond one request) and against socat, all against the development
# daemon answering at once, in one run inside a private mount namespace. The
# client and both references are built three ways: glibc (dynamic), musl
# dynamic and musl static, each with the same C library and flags; and each
# of them again without the hardening.
# Reports wall time (hyperfine) and syscalls by name (strace), the targets;
# stripped size and NEEDED libraries; instructions (callgrind) and peak RSS,
# diagnostics. Run by hand, as root:
#   bench/run.sh [runs]            (default 500 runs per command)
# and copy what it prints into bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
out=$here/build-bench
# Each C library as it ships (hardened) and with UPLINKD_HARDENING=OFF
# ("-plain"), which shows what the hardening costs.
variants=(glibc musl musl-static glibc-plain musl-plain musl-static-plain)

if [ "${1:-}" != "--inside" ]; then
  scripts/install-deps.sh cmake make g++ hyperfine valgrind strace socat time binutils \
    util-linux musl-tools
  for v in "${variants[@]}"; do
    dir=$out/$v
    case $v in
      glibc*) args=() ;;
      musl-static*) args=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/x86_64-linux-musl.cmake"
        -DUPLINKD_STATIC=ON) ;;
      musl*) args=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/x86_64-linux-musl.cmake") ;;
    esac
    case $v in *-plain) args+=(-DUPLINKD_HARDENING=OFF) ;; esac
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${args[@]}" >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target uplinkd_cli uplinkd-sim >/dev/null
    # The references with the client's own driver, compile flags (less the
    # C++ ones and the client's own definitions and include folders) and
    # link flags, as the build gives them whatever its generator: the
    # compile command of the client's module, and the link line the build
    # writes for programs like the client.
    read -r -a link <"$dir/uplinkd_cli-link-Release.txt"
    cflags=$(python3 - "$dir/compile_commands.json" <<'PY'
import json, re, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if not entry["file"].endswith("/apps/uplinkd/cli.cpp"):
        continue
    words = entry.get("arguments") or shlex.split(entry["command"])
    flags, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-isystem"):
            skip = True
        elif not re.match(r"-(I|D_FILE_OFFSET_BITS=|DUPLINKD_|fno-exceptions$|fno-rtti$|std=|fmacro-prefix-map=)", word):
            flags.append(word)
    print(" ".join(flags))
PY
    )
    for ref in ref_client ref_required; do
      defines=()
      [ "$ref" = ref_required ] && defines=(-DREF_REQUIRED_WORK)
      # shellcheck disable=SC2086 # the flags are words
      "${link[0]}" $cflags -Werror "${defines[@]}" -x c -c -o "$dir/$ref.o" bench/ref_client.c
      "${link[@]}" "$dir/$ref.o" -o "$dir/$ref"
    done
  done
  exec unshare --mount --propagation private "$0" --inside "${1:-500}"
fi
runs=$2

# RAM-backed /var/run and /tmp, as on the router.
mount -t tmpfs tmpfs /var/run
mount -t tmpfs tmpfs /tmp
printf GET_STATS >/var/run/request
"$out/glibc/uplinkd-sim" --reply "OK" 2>/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S /var/run/uplinkd/global ] && break; sleep 0.05; done

socat_cmd="socat -t 0.05 OPEN:/var/run/request!!STDOUT UNIX-SENDTO:/var/run/uplinkd/global,bind=/tmp/socat_bench,unlink-early,unlink-close"

# Every command by name: <variant>/<program>.
commands=()
for v in "${variants[@]}"; do
  commands+=(-n "$v/uplinkd_cli" "$out/$v/uplinkd_cli stats" -n "$v/ref_client" "$out/$v/ref_client"
    -n "$v/ref_required" "$out/$v/ref_required")
done
commands+=(-n socat "$socat_cmd")
reversed=()
for ((i = ${#commands[@]} - 3; i >= 0; i -= 3)); do
  reversed+=("${commands[@]:i:3}")
done

echo "## $(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
echo
rounds=5
per_round=$((runs / rounds))
echo "### Wall time (hyperfine -N: $rounds rounds of $per_round runs, order alternating, after 30 warm-up runs)"
echo
# Short runs drift as the machine warms and its caches fill; alternating the
# order round by round keeps the drift out of the ratios.
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=("${commands[@]}"); else order=("${reversed[@]}"); fi
  hyperfine -N --warmup 30 --runs "$per_round" --export-json "$out/hyperfine.$round.json" \
    "${order[@]}" >"$out/hyperfine.$round.txt" 2>&1
done
python3 - "$out" "$rounds" "${variants[@]}" <<'PY'
import json, statistics, sys
out, rounds, variants = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {}
for r in range(1, rounds + 1):
    for res in json.load(open(f"{out}/hyperfine.{r}.json"))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
med = {name: statistics.median(t) for name, t in times.items()}
print("| command | median | mean ± σ | to its ref_client | to its ref_required | to glibc ref_client |")
print("|---|---|---|---|---|---|")
for name in [f"{v}/{p}" for v in variants for p in ("uplinkd_cli", "ref_client", "ref_required")] + ["socat"]:
    t = times[name]
    v = name.split("/")[0]
    own = f"{med[name] / med[v + '/ref_client']:.3f}" if "/" in name else ""
    req = f"{med[name] / med[v + '/ref_required']:.3f}" if "/" in name else ""
    print(f"| {name} | {med[name]*1e6:.0f} µs | {statistics.mean(t)*1e6:.0f} ± {statistics.stdev(t)*1e6:.0f} µs"
          f" | {own} | {req} | {med[name] / med['glibc/ref_client']:.3f} |")
PY
echo

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
echo "### Instructions of one run (callgrind), and stripped sizes"
echo
echo "| command | instructions | to its ref_client | to its ref_required | stripped size | NEEDED |"
echo "|---|---|---|---|---|---|"
for v in "${variants[@]}"; do
  ref_ins=$(instructions "$out/$v/ref_client")
  req_ins=$(instructions "$out/$v/ref_required")
  for p in uplinkd_cli ref_client ref_required; do
    case $p in
      uplinkd_cli) ins=$(instructions "$out/$v/uplinkd_cli" stats) ;;
      ref_client) ins=$ref_ins ;;
      ref_required) ins=$req_ins ;;
    esac
    strip -o "$out/$v/$p.stripped" "$out/$v/$p"
    needed=$(readelf -d "$out/$v/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    echo "| $v/$p | $ins | $(awk "BEGIN{printf \"%.3f\", $ins/$ref_ins}") |" \
      "$(awk "BEGIN{printf \"%.3f\", $ins/$req_ins}") | $(wc -c <"$out/$v/$p.stripped") | ${needed:-static} |"
  done
done
echo

syscalls() {
  strace -qq -o "$out/strace.txt" "$@" >/dev/null
  sed -n 's/^\([a-z_0-9]*\)(.*/\1/p' "$out/strace.txt"
}
echo "### Syscalls of one run by name (strace)"
echo
for v in glibc musl-static; do
  syscalls "$out/$v/uplinkd_cli" stats >"$out/$v.cli.syscalls"
  syscalls "$out/$v/ref_required" >"$out/$v.required.syscalls"
  syscalls "$out/$v/ref_client" >"$out/$v.ref.syscalls"
  echo "#### $v"
  echo
  echo "| syscall | uplinkd_cli | ref_required | ref_client |"
  echo "|---|---|---|---|"
  sort -u "$out/$v.cli.syscalls" "$out/$v.required.syscalls" "$out/$v.ref.syscalls" |
    while read -r name; do
      echo "| $name | $(grep -cx "$name" "$out/$v.cli.syscalls" || true) |" \
        "$(grep -cx "$name" "$out/$v.required.syscalls" || true) |" \
        "$(grep -cx "$name" "$out/$v.ref.syscalls" || true) |"
    done
  echo "| all | $(wc -l <"$out/$v.cli.syscalls") | $(wc -l <"$out/$v.required.syscalls") |" \
    "$(wc -l <"$out/$v.ref.syscalls") |"
  echo
done

rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "### Peak RSS"
echo
echo "| command | peak RSS |"
echo "|---|---|"
for v in "${variants[@]}"; do
  echo "| $v/uplinkd_cli | $(rss "$out/$v/uplinkd_cli" stats) KiB |"
  echo "| $v/ref_client | $(rss "$out/$v/ref_client") KiB |"
done
echo "| socat | $(rss $socat_cmd) KiB |"

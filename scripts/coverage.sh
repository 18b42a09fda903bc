#!/usr/bin/env bash
# The coverage round: a Debug build for gcov (UPLINKD_COVERAGE) runs the
# unit, system and end-to-end tests (not the load test, nor the package and
# builders' tests), and gcovr reports each file's lines and branches for
# the client's modules (apps/uplinkd), the platform library stand-in
# (platform/) and the development daemon (tools/uplinkd-sim).
#
# It fails when a line or a branch of what ships (apps/uplinkd, platform/)
# is neither run by the tests nor excluded in place, or when the
# development daemon runs less than 95% of its lines. An exclusion stands
# on the line it excludes with its reason after it, so that a reviewer can
# check the reason where the code is:
#   GCOVR_EXCL_LINE: <why the line cannot run>
#   GCOVR_EXCL_BR_LINE: <why a branch of the line cannot be taken>
#
# scripts/coverage.sh [BUILD DIR]   (default build-coverage)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

scripts/install-deps.sh cmake make g++ libgtest-dev iproute2 bridge-utils valgrind strace gcovr

# The end-to-end tests run the programs in a sandbox that hides /tmp and
# /var/run, some as another user: a build there, or under a folder that user
# cannot pass (a home folder of mode 0700), would have its counts written
# where they are lost, and the runtime's complaint in the tests' output.
dir=$(realpath -m "${1:-build-coverage}")
hidden=0
case "$dir/" in
/tmp/* | /var/run/* | /run/*) hidden=1 ;;
esac
if [ $hidden = 1 ] || ! setpriv --reuid=65534 --regid=65534 --clear-groups \
  test -x "$(dirname "$dir")"; then
  dir=$(mktemp -d /var/tmp/uplinkd-coverage.XXXXXX)
  chmod 0755 "$dir"
  echo "coverage: the tree is where the tests cannot write their counts: building in $dir"
fi

build "$dir" -DCMAKE_BUILD_TYPE=Debug -DUPLINKD_COVERAGE=ON -DBUILD_TESTING=ON
# Counts of this run only. Some tests run the client as another user: the
# count files and their folders are open to every user, so that such a run
# keeps its counts too.
find "$dir" -name '*.gcda' -delete
find "$dir" -type d -path '*/CMakeFiles/*' -exec chmod a+rwx {} +
# The platform label's tests run a client built without counters.
(
  umask 0000
  run_tests "$dir" -L 'unit|system|e2e' -LE 'load|platform'
)

shipped=(-f 'apps/uplinkd/' -f 'platform/')
daemon=(-f 'tools/uplinkd-sim/')
# The counts of this build alone (not those of other builds in the tree).
# The tests' own files are not counted, nor the branches that the compiler
# adds for exceptions (none are thrown) or to lines without code.
gcovr -r . --object-directory "$dir" "${shipped[@]}" "${daemon[@]}" -e '.*_test\.cpp$' \
  --exclude-unreachable-branches --exclude-throw-branches --json "$dir/coverage.json" "$dir"
report() {
  gcovr -a "$dir/coverage.json" "$@"
}
echo "coverage: lines, by file"
report --txt
echo "coverage: branches, by file"
report --txt -b
# Each exclusion, with its reason on its line.
exclusions=$(grep -rnE 'GCOVR_EXCL_(LINE|BR_LINE|START|BR_START)' apps platform tools || true)
echo "coverage: excluded in place:"
echo "${exclusions:-  (none)}"
status=0
if echo "$exclusions" | grep -vE 'GCOVR_EXCL_[A-Z_]+: [^ ]' | grep -q .; then
  echo "coverage: FAILED: an exclusion without its reason (GCOVR_EXCL_...: <reason>)"
  status=1
fi
report "${shipped[@]}" --fail-under-line 100 --fail-under-branch 100 >/dev/null || {
  echo "coverage: FAILED: a line or branch of what ships is neither run nor excluded (above)"
  status=1
}
report "${daemon[@]}" --fail-under-line 95 >/dev/null || {
  echo "coverage: FAILED: the development daemon runs less than 95% of its lines"
  status=1
}
exit $status

#!/bin/sh
# Hardening of the shipped client: what its build promised (cmake/Tests.cmake),
# read from its ELF with the target's own readelf and nm (binutils' or LLVM's):
#   relro            a PT_GNU_RELRO segment
#   bindnow          BIND_NOW in DT_FLAGS, or NOW in DT_FLAGS_1
#   pie              a dynamic program that loads anywhere: ET_DYN, PIE in
#                    DT_FLAGS_1, a program interpreter
#   static-pie       the same without interpreter and without NEEDED entries
#   noexecstack      a PT_GNU_STACK segment, not executable
#   stack-protector  the client's code calls __stack_chk_fail or reads
#                    __stack_chk_guard: the program needs one from the C
#                    library, or, in a static program (where the C library's
#                    own copy is linked in whoever calls it), the client's
#                    objects need one and the program has it
#   fortify          glibc's checked functions (__*_chk) called
#   x86-ibt, x86-shstk, aarch64-bti, aarch64-pac
#                    the control-flow property in every one of the client's
#                    objects (the linked program shows none: Debian's start
#                    files carry no such note)
# usage: check_hardening.sh BINARY READELF NM PROMISES OBJECT...
#   PROMISES: a comma-separated list of the above; OBJECT: the client's own
#   objects and static libraries.
set -eu
bin=$1 readelf=$2 nm=$3 promises=$4
shift 4

headers=$("$readelf" -hlW "$bin")
dynamic=$("$readelf" -dW "$bin")
# A dynamic program's imports are in its dynamic symbol table, stripped or
# not; a static one's own symbols only in the full one.
if printf '%s\n' "$headers" | grep -Eq '^ *INTERP '; then
  symbols=$("$nm" -D "$bin")
else
  symbols=$("$nm" "$bin")
fi
failed=0
fail() {
  echo "FAIL $promise: $*"
  bad=1
  failed=1
}
has() {
  printf '%s\n' "$1" | grep -Eq "$2"
}

# Every object (every member of a static library) shows the property NAME
# in its GNU property note.
objects_show() {
  arch=$1 feature=$2
  shift 2
  for object in "$@"; do
    "$readelf" -nW "$object" | awk -v object="$object" -v arch="$arch" -v feature="$feature" '
      function done_member() {
        if (member != "" && !found) { print member; missing++ }
      }
      /^File: / { done_member(); member = substr($0, 7); found = 0; next }
      index($0, arch " feature:") && match($0, "[:,] " feature "(,|$)") { found = 1 }
      END {
        if (member == "") member = object
        done_member()
        exit missing > 0
      }' || return 1
  done
}

[ -n "$promises" ] || { echo "nothing promised"; exit 1; }
for promise in $(printf '%s\n' "$promises" | tr ',' ' '); do
  bad=0
  case $promise in
    relro)
      has "$headers" '^ *GNU_RELRO ' || fail "no PT_GNU_RELRO segment" ;;
    bindnow)
      has "$dynamic" '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW( |$)' ||
        fail "neither BIND_NOW in DT_FLAGS nor NOW in DT_FLAGS_1" ;;
    pie | static-pie)
      has "$headers" 'Type: +DYN' || fail "not ET_DYN"
      has "$dynamic" '\(FLAGS_1\).* PIE( |$)' || fail "no PIE in DT_FLAGS_1"
      if [ "$promise" = pie ]; then
        has "$headers" '^ *INTERP ' || fail "no program interpreter: not a dynamic program"
      else
        has "$headers" '^ *INTERP ' && fail "a program interpreter: not a static program"
        has "$dynamic" '\(NEEDED\)' && fail "NEEDED entries: not a static program"
      fi ;;
    noexecstack)
      stack=$(printf '%s\n' "$headers" | grep -E '^ *GNU_STACK ' || true)
      if [ -z "$stack" ]; then
        fail "no PT_GNU_STACK segment: the stack defaults to executable"
      elif has "$stack" ' [R ][W ]E +0x[0-9a-f]+$'; then
        fail "executable stack: $stack"
      fi ;;
    stack-protector)
      if has "$headers" '^ *INTERP '; then
        has "$symbols" ' U __stack_chk_(fail|guard)(@|$)' ||
          fail "neither __stack_chk_fail nor __stack_chk_guard is taken from the C library"
      else
        has "$symbols" ' [TtDdBb] __stack_chk_(fail|guard)$' ||
          fail "no __stack_chk_fail or __stack_chk_guard in the static program"
        [ $# -gt 0 ] && has "$("$nm" "$@")" ' U __stack_chk_(fail|guard)$' ||
          fail "none of the client's objects calls __stack_chk_fail or reads __stack_chk_guard"
      fi ;;
    fortify)
      has "$symbols" ' U __[a-z0-9_]+_chk(@|$)' || fail "no checked function (__*_chk) called" ;;
    x86-ibt | x86-shstk | aarch64-bti | aarch64-pac)
      case $promise in
        x86-*) arch=x86 ;;
        aarch64-*) arch=AArch64 ;;
      esac
      feature=$(printf '%s\n' "${promise#*-}" | tr a-z A-Z)
      [ $# -gt 0 ] || fail "no objects given"
      missing=$(objects_show "$arch" "$feature" "$@") ||
        fail "no $arch $feature property in:" $missing ;;
    *)
      fail "unknown promise" ;;
  esac
  [ $bad -ne 0 ] || echo "ok $promise"
done
exit $failed

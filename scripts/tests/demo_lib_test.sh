#!/usr/bin/env bash
# Checks the promise of scripts/demo.d/lib.sh: however a demo script ends (success, a failing
# command, a wait that times out, SIGINT to its process group as Ctrl-C sends, SIGTERM), no
# program it started still runs and its temporary folder is gone. Each case runs a small script
# with real background programs (a child, a detached one, one fed through a pipe) in a private
# TMPDIR, and finds what is left by a mark in the environment of everything the script started.
#   bash scripts/tests/demo_lib_test.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
lib=$PWD/scripts/demo.d/lib.sh
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
passed=0 failed=0

# The script under test: starts its programs, says "ready", then ends the way the case asks.
cat >"$base/case.sh" <<'SCRIPT'
set -euo pipefail
. "$1"
demo_begin
demo_start --out "$demo_tmp/child.out" sh -c 'echo up; exec sleep 60'
demo_wait_for_line "$demo_tmp/child.out" '^up$'
demo_start --detach sleep 61
demo_start --feed --out "$demo_tmp/fed.out" cat
echo line >&"$demo_fd"
demo_wait_for_line "$demo_tmp/fed.out" '^line$'
demo_scope_begin
demo_start sleep 62
scoped=$demo_pid
demo_scope_end
[ ! -e "/proc/$scoped" ] || { echo "scoped program outlived its scope" >&2; exit 9; }
demo_start sh -c 'exit 7'
status=0
demo_wait_exit "$demo_pid" || status=$?
[ "$status" = 7 ] || { echo "exit status $status, not 7" >&2; exit 9; }
echo ready
case $2 in
  success) ;;
  failure) false ;;
  timeout) demo_wait_for_line "$demo_tmp/child.out" 'never' ;;
  signal) sleep 60 ;;
esac
SCRIPT

marked() {  # <mark>: how many processes still carry it
  grep -l -- "ZV_DEMO_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | wc -l
}

check() {  # <case> <how the script ends> <expected status> <expected stderr text> [signal]
  local name=$1 mode=$2 want=$3 text=$4 signal=${5:-} tmp=$base/$1 status=0 pid mark=$1.$$
  mkdir "$tmp"
  # A background job of a script starts with SIGINT ignored, which its shell could not trap.
  TMPDIR=$tmp ZV_DEMO_TIMEOUT=2 ZV_DEMO_TEST_MARK=$mark env --default-signal=INT \
    setsid bash "$base/case.sh" "$lib" "$mode" >"$tmp.out" 2>"$tmp.err" &
  pid=$!
  if [ -n "$signal" ]; then
    for _ in $(seq 200); do grep -q '^ready$' "$tmp.out" && break; sleep 0.05; done
    kill "-$signal" -- "-$pid"
  fi
  wait "$pid" || status=$?
  local problems=()
  [ "$status" = "$want" ] || problems+=("exit status $status, not $want")
  [ -z "$text" ] || grep -qF -- "$text" "$tmp.err" || problems+=("no '$text' on stderr")
  grep -q '^ready$' "$tmp.out" || problems+=("never got ready")
  [ -z "$(ls -A "$tmp")" ] || problems+=("left in TMPDIR: $(ls -A "$tmp")")
  [ "$(marked "$mark")" = 0 ] || problems+=("$(marked "$mark") programs still run")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok     $name"
    passed=$((passed + 1))
  else
    echo "FAILED $name: ${problems[*]}"
    sed 's/^/       stderr: /' "$tmp.err"
    failed=$((failed + 1))
  fi
}

check success success 0 ''
check failure failure 1 ''
check timeout timeout 1 "waited 2 s for a line matching 'never'"
check interrupt signal 130 '' INT
check terminate signal 143 '' TERM

echo "demo_lib: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

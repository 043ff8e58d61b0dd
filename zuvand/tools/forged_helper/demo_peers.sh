#!/usr/bin/env bash
# zuvand's helper endpoint against another user of the machine, as root inside a private mount
# namespace (tmpfs on /Library and /var/tmp): the service's compatibility channel (tlm_service
# --channel) serves the endpoint; a process of uid 65534 (setpriv) connects to it, forks, and
# execs a signed client program at its installed path while its child tries to become the helper
# with an agent document of its own: the channel refuses the stream. zuvand, root, is then served
# as before, and the same forgery beside it changes nothing. Throughout, uid 65534 also makes the
# endpoint's folder in /var/tmp again the moment it is gone, in a tight loop: the service binds in
# a folder of its own under a name nobody can guess and swaps it into place in one step, so it
# serves all the same.
#   bash zuvand/tools/forged_helper/demo_peers.sh <build folder>
set -euo pipefail
build_dir=${1:?build folder}
. "$(dirname "$0")/../../../scripts/demo.d/lib.sh"
demo_require_namespace demo_peers.sh
demo_begin
demo_zuvand_setup "$build_dir" "$build_dir/zuvand/tools/tlm_service/tlm_service" 'LogLevel = "debug"'
# A signed client program the system runs as a user; here the signed test peer stands in for it,
# serving an endpoint of its own so that it stays until its input ends.
client_path="/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm/Orvanel.app/Contents/MacOS/kv7etlmu"
demo_install_signed "$build_dir/zuvand/tools/tlm_test_peer/tlm_test_peer" "$client_path"
forged_helper=$build_dir/zuvand/tools/forged_helper/forged_helper

demo_start --out "$work/agent.out" "$build_dir/zuvand/tools/vantle_agent/vantle_agent"
demo_wait_for_line "$work/agent.out" '^listening'

endpoint=/var/tmp/zlt-ipclib-A44A093D-DCEC-464C-B809-D344DBEA3DF8
echo "\$ setpriv --reuid 65534 --regid 65534 --clear-groups sarvik_ipclib_test_peer remake-folder $endpoint"
demo_start --out "$work/loop.out" setpriv --reuid 65534 --regid 65534 --clear-groups \
  "$build_dir/zuvand/sarvik/lib/ipc/ipclib/sarvik_ipclib_test_peer" remake-folder "$endpoint"
demo_wait_for_line "$work/loop.out" '^looping'
demo_wait_until "the other user's folder" test -d "$endpoint"
echo "   $(stat -c '%A %U %n' "$endpoint"): made again the moment it is gone"
demo_start --feed --out "$work/service.out" "$service_path" --channel
channel_input=$demo_fd
demo_wait_for_line "$work/service.out" '^listening'
echo "-- the service serves all the same, its folder swapped into place, the user's moved aside:"
stat -c '%A %U %n' "$endpoint" /var/tmp/zlt-ipclib-*.foreign-* | sed 's/^/   /'
echo

lines_at_least() {  # <file> <regex> <count>
  [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -ge "$3" ]
}

forge() {  # <round>: one forged helper of uid 65534, until the endpoint has answered it
  local out=$work/forged-$1.out
  echo "\$ setpriv --reuid 65534 --regid 65534 --clear-groups forged_helper \"$client_path\" listen <endpoint>"
  demo_scope_begin
  demo_start --feed --out "$out" setpriv --reuid 65534 --regid 65534 --clear-groups \
    "$forged_helper" "$client_path" listen "0F0E0D0C-0B0A-0908-0706-05040302010$1"
  demo_wait_for_line "$out" '^(refused|opened|ended)'
  echo "   the forged helper (uid 65534, its connecting process now the signed kv7etlmu): $(grep -m 1 -E '^(refused|opened|ended)' "$out")"
  demo_wait_until "the channel's refusal $1" lines_at_least "$work/service.out" 'Access is denied' "$1"
  echo "   the channel: $(grep 'Access is denied' "$work/service.out" | sed -n "$1p" | cut -c5-)"
  demo_scope_end
}

forge 1
echo
echo "\$ zuvand -c $work"
demo_start "$zuvand_path" -c "$work"
zuvand=$demo_pid
demo_wait_until "the channel's first outcome" lines_at_least "$work/service.out" '^outcome' 1
echo "   the channel: $(grep -m 1 '^log Done waiting' "$work/service.out" | cut -c5-)"
echo "   $(grep -m 1 '^outcome' "$work/service.out" | cut -c1-160)"
echo
forge 2
echo "request" >&"$channel_input"
demo_wait_until "the channel's second outcome" lines_at_least "$work/service.out" '^outcome' 2
echo
echo "-- the channel's outcomes, none of them forged:"
grep -E '^outcome' "$work/service.out" | cut -c1-160 | sed 's/^/   /'
if grep -q forged-key "$work/service.out"; then
  demo_fail "a forged document reached the channel"
fi
echo "quit" >&"$channel_input"
status=0
demo_wait_exit "$zuvand" || status=$?
echo
echo "zuvand exited with status $status after the service closed the stream"
[ "$status" -eq 0 ]

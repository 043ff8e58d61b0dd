# Another local user against the helper endpoint, as root in a private mount namespace: uid 65534
# (through setpriv) makes the endpoint's folder in /var/tmp before the service starts, then holds
# every connection it can open to the endpoint silent, opening a new one for each the service
# closes. The service still serves: the folder is moved aside and a folder of root's made, and
# the user's silent connections take only that user's places among the handshakes in progress,
# so root's zuvand connects, is checked and answers "readFromVantle" as ever. This file is both
# the section and, run as a script (bash scripts/demo.d/15-ipc-bounds.sh <build folder>), the
# part that runs inside the namespace.
section_title="another user against the helper endpoint: its folder moved aside, its silent connections leaving zuvand served"
section_targets=(zuvand tlm_service vantle_agent sarvik_ipclib_test_peer)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash scripts/demo.d/15-ipc-bounds.sh "$build_dir"
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

set -euo pipefail
build_dir=${1:?build folder}
. "$(dirname "$0")/lib.sh"
demo_require_namespace 15-ipc-bounds.sh
demo_begin
demo_zuvand_setup "$build_dir" "$build_dir/zuvand/tools/tlm_service/tlm_service" 'LogLevel = "debug"'
peer=$build_dir/zuvand/sarvik/lib/ipc/ipclib/sarvik_ipclib_test_peer
as_other_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)

demo_start --out "$work/agent.out" "$build_dir/zuvand/tools/vantle_agent/vantle_agent"
demo_wait_for_line "$work/agent.out" '^listening'

# The service names its endpoint when it listens: a first run finds it out, then the folder is
# left to the other user before the service starts for good.
demo_start --feed --out "$work/probe.out" "$service_path"
probe=$demo_pid
demo_wait_for_line "$work/probe.out" '^listening'
echo quit >&"$demo_fd"
demo_wait_exit "$probe" || true
endpoint=/var/tmp/zlt-ipclib-$(sed -n 's/^listening //p' "$work/probe.out")
rm -rf -- "$endpoint"

echo "\$ setpriv --reuid 65534 ... mkdir $endpoint   # before the service starts"
"${as_other_user[@]}" mkdir -m 0755 "$endpoint"
"${as_other_user[@]}" touch "$endpoint/socket"

demo_start --feed --out "$work/service.out" "$service_path"
service=$demo_pid
service_in=$demo_fd
demo_wait_for_line "$work/service.out" '^listening'
echo "-- the service serves all the same; the other user's folder is moved aside:"
ls -ld /var/tmp/zlt-ipclib-* | awk '{ print "   " $1, $3, $NF }'

echo
echo "\$ setpriv --reuid 65534 ... sarvik_ipclib_test_peer hold $endpoint/socket 64"
demo_start --feed --out "$work/holder.out" "${as_other_user[@]}" "$peer" hold "$endpoint/socket" 64
demo_wait_for_line "$work/holder.out" '^holding'
echo "   $(cat "$work/holder.out"): silent, each one the service closes opened again"

echo
echo "\$ zuvand -c $work"
demo_start "$zuvand_path" -c "$work"
zuvand=$demo_pid
demo_wait_for_line "$work/service.out" '^ready'
echo 'send {"command":"readFromVantle","type":"command"}' >&"$service_in"
demo_wait_for_line "$work/service.out" '^reply'
echo "-- the service's side:"
grep -E '^(ready|reply)' "$work/service.out" | cut -c1-160 | sed 's/^/   /'
echo "stop" >&"$service_in"
status=0
demo_wait_exit "$zuvand" || status=$?
echo
echo "zuvand exited with status $status after the service closed the stream"
[ "$status" -eq 0 ]

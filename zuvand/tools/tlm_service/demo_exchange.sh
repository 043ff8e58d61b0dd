#!/usr/bin/env bash
# The zuvand half of scripts/demo, run as root inside a private mount namespace (tmpfs on
# /Library and /var/tmp): installs the signed service stand-in and zuvand at their installed
# paths, starts the device agent stand-in, and runs the service side's compatibility channel
# (tlm_service --channel): it waits for zuvand to announce itself, relays "readFromVantle" to it
# at once and "requestVantleConfig" on the script's request, and prints both outcomes and the
# end of zuvand's log; then the service closes the stream and the demo shows zuvand's exit status.
#   bash zuvand/tools/tlm_service/demo_exchange.sh <build folder>
set -euo pipefail
build_dir=${1:?build folder}
. "$(dirname "$0")/../../../scripts/demo.d/lib.sh"
demo_require_namespace demo_exchange.sh
demo_begin
demo_zuvand_setup "$build_dir" "$build_dir/zuvand/tools/tlm_service/tlm_service" 'LogLevel = "debug"'

demo_start --out "$work/agent.out" "$build_dir/zuvand/tools/vantle_agent/vantle_agent"
demo_wait_for_line "$work/agent.out" '^listening'

cat >"$work/channel.script" <<'SCRIPT'
wait outcome 1 15
request
wait outcome 2 10
stop
quit
SCRIPT
demo_start --in "$work/channel.script" --out "$work/service.out" "$service_path" --channel
service=$demo_pid
demo_wait_for_line "$work/service.out" '^listening'

echo "\$ zuvand -c $work"
demo_start "$zuvand_path" -c "$work"
zuvand=$demo_pid

demo_wait_exit "$service" || true
echo
echo "-- the service's side: the channel's outcomes and what it logged of the exchange:"
grep -E '^(listening|relayed|outcome|stopped)|^log (Vantle|Done|Timed)' "$work/service.out" | cut -c1-200 | sed 's/^/   /'
echo
echo "-- the agent's side:"
sed 's/^/   /' "$work/agent.out"

status=0
demo_wait_exit "$zuvand" || status=$?
echo
# The log folder holds one file per level in use; the debug file has every line.
log_file=$(ls "$work"/logs/*-debug-*)
echo "-- the end of zuvand's log ($log_file):"
tail -n 16 "$log_file" | cut -c1-200 | sed 's/^/   /'
echo
echo "zuvand exited with status $status after the service closed the stream"
[ "$status" -eq 0 ]

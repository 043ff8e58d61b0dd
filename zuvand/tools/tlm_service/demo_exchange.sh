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
[ "${ZV_IN_NAMESPACE:-}" = 1 ] || { echo "demo_exchange.sh: run me through scripts/in-namespace" >&2; exit 1; }

install_dir="/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm"
service_path="$install_dir/Tessarow YLQ.app/Contents/MacOS/kv7etlm"
zuvand_path="$install_dir/zuvand"
install_signed() {  # <built program> <installed path>
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2" && cp "$1.sig" "$2.sig"
}
install_signed "$build_dir/zuvand/tools/tlm_service/tlm_service" "$service_path"
install_signed "$build_dir/zuvand/src/apps/zuvand/macos/zuvand" "$zuvand_path"

work=$(mktemp -d /var/tmp/zuvand-demo.XXXXXX)
mkdir -p "$work/config"
cat > "$work/config/config.ini" <<INI
[Log]
FolderName = "$work/logs"
LogLevel = "debug"
[SessionLog]
FolderName = "$work/sessions"
INI

# Waits (up to 10 s) until the file holds a line starting with the word.
wait_for_line() {  # <file> <word>
  for _ in $(seq 200); do
    grep -q "^$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "demo: no '$2' in $1" >&2
  cat "$1" >&2
  return 1
}

# Whatever still runs when the script ends, early or not, goes with it.
started=()
trap 'for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

"$build_dir/zuvand/tools/vantle_agent/vantle_agent" > "$work/agent.out" &
started+=($!)
wait_for_line "$work/agent.out" listening

"$service_path" --channel > "$work/service.out" <<'SCRIPT' &
wait outcome 1 15
request
wait outcome 2 10
stop
quit
SCRIPT
service=$!
started+=($service)
wait_for_line "$work/service.out" listening

echo "\$ zuvand -c $work"
"$zuvand_path" -c "$work" &
zuvand=$!
started+=($zuvand)

wait $service
echo
echo "-- the service's side: the channel's outcomes and what it logged of the exchange:"
grep -E '^(listening|relayed|outcome|stopped)|^log (Vantle|Done|Timed)' "$work/service.out" | cut -c1-200 | sed 's/^/   /'
echo
echo "-- the agent's side:"
sed 's/^/   /' "$work/agent.out"

status=0
wait $zuvand || status=$?
echo
# The log folder holds one file per level in use; the debug file has every line.
log_file=$(ls "$work"/logs/*-debug-*)
echo "-- the end of zuvand's log ($log_file):"
tail -n 16 "$log_file" | cut -c1-200 | sed 's/^/   /'
echo
echo "zuvand exited with status $status after the service closed the stream"
[ "$status" -eq 0 ]

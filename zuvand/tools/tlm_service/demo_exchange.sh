#!/usr/bin/env bash
# The zuvand half of scripts/demo, run as root inside a private mount namespace (tmpfs on
# /Library and /var/tmp): installs the signed service stand-in and zuvand at their installed
# paths, starts the device agent stand-in, lets the service send "readFromVantle" and
# "requestVantleConfig", prints both replies and the end of zuvand's log, then closes the stream
# and shows zuvand's exit status.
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

"$service_path" > "$work/service.out" <<'SCRIPT' &
wait ready 1 10
send {"command":"readFromVantle","type":"command"}
wait reply 1 10
send {"command":"requestVantleConfig","type":"command"}
wait reply 2 10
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
echo "-- the service's side (commands sent, replies received, stream closed):"
sed 's/^/   /' "$work/service.out"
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

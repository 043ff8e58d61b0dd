#!/usr/bin/env bash
# The service-side road of scripts/demo, run as root inside a private mount namespace (tmpfs on
# /Library and /var/tmp): the connector (connector_service, at the telemetry service's installed
# path) serves the compatibility channel, zuvand reads the device agent stand-in's configuration
# for it, the connector asks the device service stand-in (device_service, HTTPS on loopback with
# a test authority) for a token with a request signed by the agent's key, and prints the agent's
# status metric and the saved agent configuration.
#   bash zuvand/tools/connector_service/demo_road.sh <build folder>
set -euo pipefail
build_dir=${1:?build folder}
[ "${ZV_IN_NAMESPACE:-}" = 1 ] || { echo "demo_road.sh: run me through scripts/in-namespace" >&2; exit 1; }

install_dir="/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm"
service_path="$install_dir/Tessarow YLQ.app/Contents/MacOS/kv7etlm"
zuvand_path="$install_dir/zuvand"
install_signed() {  # <built program> <installed path>
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2" && cp "$1.sig" "$2.sig"
}
install_signed "$build_dir/zuvand/tools/connector_service/connector_service" "$service_path"
install_signed "$build_dir/zuvand/src/apps/zuvand/macos/zuvand" "$zuvand_path"

work=$(mktemp -d /var/tmp/connector-demo.XXXXXX)
mkdir -p "$work/config"
cat > "$work/config/config.ini" <<INI
[Log]
FolderName = "$work/logs"
[SessionLog]
FolderName = "$work/sessions"
INI

# Waits (up to 20 s) until the file holds a line containing the text.
wait_for() {  # <file> <text>
  for _ in $(seq 400); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "demo: no '$2' in $1" >&2
  tail -n 40 "$1" >&2
  return 1
}

started=()
trap 'exec 3>&- 4>&- 2>/dev/null || true; for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

# The device service runs until its standard input closes.
mkfifo "$work/device.in" "$work/connector.in"
"$build_dir/zuvand/tools/device_service/device_service" --pki "$work/pki" --key "demo-device-key" \
  < "$work/device.in" > "$work/device.out" &
started+=($!)
exec 4> "$work/device.in"
wait_for "$work/device.out" listening
port=$(awk '/^listening/ { print $2 }' "$work/device.out")

cat > "$work/agent.json" <<JSON
{"HMAC":"demo-device-key","base_url":"localhost:$port","device_ownership":1,"device_udid":"UDID-DEMO-1","device_uuid":"UUID-DEMO-1","email":"user@example.com"}
JSON
"$build_dir/zuvand/tools/vantle_agent/vantle_agent" --config "$work/agent.json" > "$work/agent.out" &
started+=($!)
wait_for "$work/agent.out" listening

ZV_TRUST_SETTINGS="$work/pki/trust-settings.conf" "$service_path" \
  --set "VantleConnector/VantleConfigPath=$work/vantleConf.json" --set VantleConnector/MetricEnabled=true \
  --set HttpLib/LibcurlReadSystemProxy=false < "$work/connector.in" > "$work/connector.out" 2>&1 &
connector=$!
started+=($connector)
exec 3> "$work/connector.in"
echo start >&3
wait_for "$work/connector.out" "start "

echo "\$ zuvand -c $work"
"$zuvand_path" -c "$work" &
zuvand=$!
started+=($zuvand)

wait_for "$work/connector.out" "HandleVantleRequestCompletion called with status: 0"
wait_for "$work/connector.out" "Save Vantle configuration file."
echo metric >&3
wait_for "$work/connector.out" "metric vantle_status"

echo
echo "-- the connector: the agent's configuration through zuvand (key masked), the token request and its completion:"
grep -E 'Done waiting for zuvand|Received vantle config|UEM device server request returned|HandleVantleRequestCompletion|Notify enabled' \
  "$work/connector.out" | sed -E 's/^[^[]*\[[^]]*\] \[[^]]*\] //' | cut -c1-200 | sed 's/^/   /'
echo
echo "-- the device service: the signed request as it arrived, checked against the agent's key:"
grep -E '^(request|reply)' "$work/device.out" | sed 's/^/   /'
echo
echo "-- the agent's status metric:"
grep '^metric' "$work/connector.out" | sed 's/^metric /   /'
echo
echo "-- the saved agent configuration ($work/vantleConf.json):"
echo "   $(cat "$work/vantleConf.json")"

echo quit >&3
exec 3>&-
wait $connector || true
status=0
wait $zuvand || status=$?
echo
echo "zuvand exited with status $status after the service closed the stream"
exec 4>&-
rm -rf "$work"

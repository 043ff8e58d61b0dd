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
. "$(dirname "$0")/../../../scripts/demo.d/lib.sh"
demo_require_namespace demo_road.sh
demo_begin
demo_zuvand_setup "$build_dir" "$build_dir/zuvand/tools/connector_service/connector_service"

# The device service runs until its standard input closes.
demo_start --feed --out "$work/device.out" "$build_dir/zuvand/tools/device_service/device_service" \
  --pki "$work/pki" --key "demo-device-key"
device=$demo_pid device_in=$demo_fd
demo_wait_for_line "$work/device.out" '^listening'
port=$(awk '/^listening/ { print $2 }' "$work/device.out")

cat > "$work/agent.json" <<JSON
{"HMAC":"demo-device-key","base_url":"localhost:$port","device_ownership":1,"device_udid":"UDID-DEMO-1","device_uuid":"UUID-DEMO-1","email":"user@example.com","vendor_notes":{"not":"read"}}
JSON
demo_start --out "$work/agent.out" "$build_dir/zuvand/tools/vantle_agent/vantle_agent" --config "$work/agent.json"
demo_wait_for_line "$work/agent.out" '^listening'

demo_start --feed --log "$work/connector.out" env ZV_TRUST_SETTINGS="$work/pki/trust-settings.conf" \
  "$service_path" --set "VantleConnector/VantleConfigPath=$work/vantleConf.json" \
  --set VantleConnector/MetricEnabled=true --set HttpLib/LibcurlReadSystemProxy=false
connector=$demo_pid connector_in=$demo_fd
echo start >&"$connector_in"
demo_wait_for_line "$work/connector.out" 'start '

echo "\$ zuvand -c $work"
demo_start "$zuvand_path" -c "$work"
zuvand=$demo_pid

demo_wait_for_line "$work/connector.out" 'HandleVantleRequestCompletion called with status: 0'
demo_wait_for_line "$work/connector.out" 'Save Vantle configuration file\.'
# The line comes before the file is written and renamed into place.
demo_wait_until "the saved agent configuration" test -s "$work/vantleConf.json"
echo metric >&"$connector_in"
demo_wait_for_line "$work/connector.out" 'metric vantle_status'

echo
echo "-- the connector: the agent's configuration through zuvand (the members it reads, key masked), the token request and its completion:"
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

echo quit >&"$connector_in"
demo_close_feed "$connector_in"
demo_wait_exit "$connector" || true
status=0
demo_wait_exit "$zuvand" || status=$?
echo
echo "zuvand exited with status $status after the service closed the stream"
demo_close_feed "$device_in"
demo_wait_exit "$device" || true

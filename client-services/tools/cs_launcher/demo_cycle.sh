#!/usr/bin/env bash
# One whole cycle of Zenlith Client Services, for scripts/demo: a temporary application bundle
# under /Library with the daemon and a services script, the launcher, two clients that register
# and let go in turn. Run as root inside scripts/in-namespace (fresh /Library and /var/tmp).
#   client-services/tools/cs_launcher/demo_cycle.sh <build folder>
set -euo pipefail
build=$1
[ "${ZV_IN_NAMESPACE:-}" = 1 ] || { echo "demo_cycle: run through scripts/in-namespace" >&2; exit 1; }

bundle="/Library/Demo/Client.app"
services="/Library/Application Support/Quorvant/Quorvant Zenlith Client/Services"
work=/var/tmp/zcs-demo
socket=$work/daemon.sock
mkdir -p "$bundle/Contents/Library" /Library/Logs "$work"
cp "$build/client-services/clientservices/Zenlith Client Services" "$bundle/Contents/Library/"
cat > "$bundle/Contents/Library/services.sh" <<'SCRIPT'
#!/bin/sh
services="/Library/Application Support/Quorvant/Quorvant Zenlith Client/Services"
echo "services.sh $1 (uid $(id -u), in $(pwd))" >> /var/tmp/zcs-demo/script.log
[ "$1" = --start ] && mkdir -p "$services" && echo running > "$services/state"
exit 0
SCRIPT
chmod 0755 "$bundle/Contents/Library/services.sh"

# Waits up to five seconds for a line in a file.
await() {
  for _ in $(seq 50); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "demo_cycle: no \"$2\" in $1" >&2; exit 1
}

mkfifo "$work/launcher.in" "$work/client1.in" "$work/client2.in"
"$build/client-services/tools/cs_launcher/cs_launcher" --socket "$socket" \
  --daemon "$bundle/Contents/Library/Zenlith Client Services" \
  < "$work/launcher.in" > "$work/launcher.out" &
launcher=$!
exec 3> "$work/launcher.in"
await "$work/launcher.out" listening
echo "launcher: $(head -n 1 "$work/launcher.out")"

"$build/client-services/tools/cs_client/cs_client" --socket "$socket" < "$work/client1.in" > "$work/client1.out" 3>&- &
exec 4> "$work/client1.in"
await "$work/client1.out" registered
echo "client 1: registered; Services folder: $(cat "$services/state")"

"$build/client-services/tools/cs_client/cs_client" --socket "$socket" < "$work/client2.in" > "$work/client2.out" 3>&- 4>&- &
exec 5> "$work/client2.in"
await "$work/client2.out" registered
echo "client 2: registered"

exec 4>&-
await "$work/client1.out" released
echo "client 1: released its lifeline (the services keep running)"
exec 5>&-
await "$work/client2.out" released
echo "client 2: released its lifeline (the last one)"
await "$work/launcher.out" "daemon exited"
exec 3>&-
wait "$launcher" || true
echo "launcher: $(tail -n 1 "$work/launcher.out")"
echo "Services folder after the stop: $([ -e "$services" ] && echo present || echo removed)"
echo "-- what the services script was run with --"
cat "$work/script.log"
echo "-- /Library/Logs/Zenlith Client Services.log --"
cat "/Library/Logs/Zenlith Client Services.log"

# The demo's application bundle of Zenlith Client Services, shared by the demo scripts that run
# inside scripts/in-namespace: where the bundle, the daemon and the programs lie, and the bundle
# made under /Library with the daemon and a services script that notes each run in
# <work>/script.log and marks the Services folder as running.
#   . client-services/tools/cs_launcher/demo_bundle.sh    (with $build_dir set)
#   demo_bundle_install <work folder>
bundle="/Library/Demo/Client.app"
support="/Library/Application Support/Quorvant/Quorvant Zenlith Client"
services="$support/Services"
daemon="$bundle/Contents/Library/Zenlith Client Services"
launcher_program="$build_dir/client-services/tools/cs_launcher/cs_launcher"
client_program="$build_dir/client-services/tools/cs_client/cs_client"
peer_program="$build_dir/client-services/tools/cs_peer/cs_peer"
daemon_log="/Library/Logs/Zenlith Client Services.log"

demo_bundle_install() {  # <work folder>
  mkdir -p "$bundle/Contents/Library" /Library/Logs "$1"
  cp "$build_dir/client-services/clientservices/Zenlith Client Services" "$daemon"
  cat > "$bundle/Contents/Library/services.sh" <<SCRIPT
#!/bin/sh
echo "services.sh \$1 (uid \$(id -u), in \$(pwd))" >> "$1/script.log"
[ "\$1" = --start ] && mkdir -p "$services" && echo running > "$services/state"
exit 0
SCRIPT
  chmod 0755 "$bundle/Contents/Library/services.sh"
}

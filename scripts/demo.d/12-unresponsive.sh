# Unresponsive applications: native_host listens at a notification socket of its own and loads
# the agent for ada (a launchctl stand-in records each run); a peer playing the agent posts two
# events, the first without its application path, and the source hands the second to the host.
section_title="native collector module: unresponsive applications reported by a peer playing the agent"
section_targets=(native_host unresponsive_agent)
section_run() {
  local dir=$section_dir host
  mkdir -p "$dir/bin"
  cat >"$dir/bin/agentctl" <<SCRIPT
#!/bin/sh
echo "launchctl \$*" >>'$dir/agentctl.runs'
SCRIPT
  chmod +x "$dir/bin/agentctl"
  : >"$dir/wtmp"
  demo_fixture_users "$dir"
  demo_heading "$section_title"
  demo_start --out "$dir/unresponsive.out" "$build_dir/zuvand/tools/native_host/native_host" --seconds 3 \
    --source AppUnresponsiveEvents notificationSocket="$dir/notifications" launchctl="$dir/bin/agentctl" \
    loginLog="$dir/wtmp" passwordFile="$dir/passwd" switchUser=ada
  host=$demo_pid
  demo_wait_for_line "$dir/unresponsive.out" 'is loaded'
  "$build_dir/zuvand/tools/unresponsive_agent/unresponsive_agent" --socket "$dir/notifications" \
    --event pid=4100 duration=12 application=Sketch user=ada \
    --event pid=4242 duration=9 application=Editor user=ada appPath=/Applications/Editor.app version=1.1 \
      publisher="Example Ltd"
  demo_wait_exit "$host"
  grep -E '"record":"app_unresponsive_event_t"|Received invalid|RivOVIvazir' "$dir/unresponsive.out"
  cat "$dir/agentctl.runs"
}

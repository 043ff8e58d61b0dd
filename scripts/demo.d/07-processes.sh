# Process events: native_host runs the process source on the kernel's process connector (root),
# the demo runs a few commands once the source reads, and their start and exit records are shown.
section_title="native collector module: process starts and exits of a few commands, from the kernel"
section_targets=(native_host)
section_run() {
  demo_heading "$section_title"
  if [ "$(id -u)" -ne 0 ]; then
    echo "(the kernel's process events need root)"
    return 0
  fi
  local events=$section_dir/events host pids=()
  demo_start --out "$events" "$build_dir/zuvand/tools/native_host/native_host" --seconds 3 \
    --source ProcessEvents
  host=$demo_pid
  demo_wait_for_line "$events" 'reading off audit pipe for process events'
  run_watched /bin/echo "hello from the demo"
  run_watched /bin/ls /
  run_watched /bin/sh -c 'exit 3'
  demo_wait_exit "$host"
  grep '"record":"process_event_t"' "$events" | grep -E "\"pid\":($(IFS='|'; echo "${pids[*]}")),"
}

run_watched() {  # <command> [arguments...]: runs it to its end, its pid added to pids
  demo_start --out /dev/null "$@"
  pids+=("$demo_pid")
  demo_wait_exit "$demo_pid" || true
}

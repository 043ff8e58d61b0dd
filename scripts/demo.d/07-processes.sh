# Process events: native_host runs the process source on the kernel's process connector (root),
# the demo runs a few commands and a burst of programs that end at once once the source reads,
# and shows the pump's line saying where each exec's path comes from, the commands' start and
# exit records, and how many of the burst's starts went out with their path.
section_title="native collector module: process starts and exits of a few commands, from the kernel"
section_targets=(native_host)
section_run() {
  demo_heading "$section_title"
  if [ "$(id -u)" -ne 0 ]; then
    echo "(the kernel's process events need root)"
    return 0
  fi
  local events=$section_dir/events burst=$section_dir/burst host pids=() pid started=0 sent=0
  local program
  program=$(readlink -f /bin/true)
  # The host's standard error carries the pump's lines; its output the records.
  demo_start --log "$events" "$build_dir/zuvand/tools/native_host/native_host" --seconds 4 \
    --source ProcessEvents
  host=$demo_pid
  demo_wait_for_line "$events" 'reading off audit pipe for process events'
  grep '^ProcessConnectorPump: exec images: ' "$events"
  run_watched /bin/echo "hello from the demo"
  run_watched /bin/ls /
  run_watched /bin/sh -c 'exit 3'
  # 50 programs that end as soon as they start, one after the other.
  demo_start --out "$burst" /bin/sh -c 'for i in $(seq 50); do /bin/true & echo $!; wait; done'
  demo_wait_exit "$demo_pid"
  demo_wait_exit "$host"
  grep '"record":"process_event_t"' "$events" | grep -E "\"pid\":($(IFS='|'; echo "${pids[*]}")),"
  while read -r pid; do
    started=$((started + 1))
    if grep '"record":"process_event_t"' "$events" | grep -F "\"pid\":$pid," |
      grep -F '"auditType":23,' | grep -qF "\"path\":\"$program\""; then
      sent=$((sent + 1))
    fi
  done <"$burst"
  echo "of $started runs of $program in a burst, $sent exec starts went out with its path"
}

run_watched() {  # <command> [arguments...]: runs it to its end, its pid added to pids
  demo_start --out /dev/null "$@"
  pids+=("$demo_pid")
  demo_wait_exit "$demo_pid" || true
}

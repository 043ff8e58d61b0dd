# Process events: native_host runs the process source on the kernel's process connector (root),
# the demo runs a few commands and a burst of programs that end at once once the source reads,
# and shows the pump's line saying where each exec's path comes from, the commands' start and
# exit records, and how many of the burst's starts went out with their path. Then uid 65534 tries
# to run /usr/bin/passwd with an argument past the kernel's bound (the exec fails after the
# kernel opened the file) and runs a program of its own: its start goes out with its own program.
section_title="native collector module: process starts and exits of a few commands, from the kernel"
section_targets=(native_host platform_bsm_fails_then_execs)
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
  demo_start --log "$events" "$build_dir/zuvand/tools/native_host/native_host" --seconds 6 \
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
  # Another user's failed exec, then its own program (a copy of sleep, so it still runs when read).
  local user=$section_dir/user failed
  mkdir -m 0755 "$user"
  chmod o+x "$demo_tmp" "$section_dir"
  cp "$build_dir/platform/bsm/platform_bsm_fails_then_execs" "$user/fails"
  cp "$(readlink -f /bin/sleep)" "$user/own"
  chmod 0755 "$user/fails" "$user/own"
  demo_start --out /dev/null /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups \
    "$user/fails" /usr/bin/passwd "$user/own" 0.5
  failed=$demo_pid
  demo_wait_exit "$failed" || true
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
  echo "uid 65534's failed exec of /usr/bin/passwd (E2BIG), then its own program; its exec starts:"
  grep '"record":"process_event_t"' "$events" | grep -F "\"pid\":$failed," | grep -F '"auditType":23,' |
    sed -E 's/.*"uid":([0-9]+).*"path":"([^"]*)".*/  uid \1: \2/'
}

run_watched() {  # <command> [arguments...]: runs it to its end, its pid added to pids
  demo_start --out /dev/null "$@"
  pids+=("$demo_pid")
  demo_wait_exit "$demo_pid" || true
}

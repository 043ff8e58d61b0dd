# Shared by scripts/demo, its sections (scripts/demo.d/NN-name.sh) and the service-side drivers
# (zuvand/tools/*/demo_*.sh), so that a demo run never hangs on a wait and never leaves a process
# or a file behind, however it ends.
#
# demo_begin, called once, makes the run's temporary folder ($demo_tmp, exported as TMPDIR so
# what the programs make goes there too) and sets the one exit trap: it stops every program
# demo_start started, newest first, runs whatever demo_at_exit registered, and removes the folder,
# on success, on failure and on SIGINT, SIGTERM or SIGHUP alike. Every wait gives up after
# ZV_DEMO_TIMEOUT seconds (10 by default) and ends the script with a message saying what was
# waited for.
#
#   . scripts/demo.d/lib.sh
#   demo_begin
#   demo_start --out "$demo_tmp/agent.out" "$build_dir/zuvand/tools/vantle_agent/vantle_agent"
#   agent=$demo_pid
#   demo_wait_for_line "$demo_tmp/agent.out" '^listening'
#   kill -INT "$agent"; demo_wait_exit "$agent" || status=$?

demo_timeout=${ZV_DEMO_TIMEOUT:-10}
[[ $demo_timeout =~ ^[1-9][0-9]*$ ]] || { echo "demo: ZV_DEMO_TIMEOUT is a whole number of seconds, 1 or more" >&2; exit 2; }

demo__cleanup=()               # commands for the exit trap, run last first
demo__scopes=()                # where in demo__cleanup each open scope began
demo__feeds=()                 # write ends of programs' standard input, kept from later programs
declare -gA demo__started=()   # pid -> start time, so a stop never hits a later owner of the pid
declare -gA demo__names=()     # pid -> program name, for messages
declare -gA demo__detached=()  # pid -> 1 for a program in a session of its own, not our child
demo__unreaped=()              # "pid start" of detached programs stopped, until init reaps them
demo__count=0
demo__headed=0

demo_fail() {
  echo "demo: $*" >&2
  exit 1
}

demo_begin() {
  [ -z "${demo_tmp:-}" ] || demo_fail "demo_begin runs once"
  trap demo__exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  local parent=${TMPDIR:-/tmp}
  # Inside scripts/in-namespace a TMPDIR under /var/tmp is hidden by the fresh mount.
  [ -d "$parent" ] && [ -w "$parent" ] || parent=/tmp
  demo_tmp=$(mktemp -d "$parent/zv-demo.XXXXXX")
  export TMPDIR=$demo_tmp
}

demo__exit() {
  local status=$?
  trap '' INT TERM HUP
  set +e
  demo__unwind 0
  [ -z "${demo_tmp:-}" ] || rm -rf -- "$demo_tmp"
  exit "$status"
}

# Registers a command for the exit trap (or the end of the open scope).
demo_at_exit() {
  demo__cleanup+=("$(printf '%q ' "$@")")
}

# A scope ends what was registered inside it when it closes, as the exit trap would: a section's
# busy processes stop with the section.
demo_scope_begin() {
  demo__scopes+=("${#demo__cleanup[@]}")
}

demo_scope_end() {
  local top=$((${#demo__scopes[@]} - 1))
  demo__unwind "${demo__scopes[top]}"
  unset 'demo__scopes[top]'
}

demo__unwind() {  # <length to keep>
  local i
  for ((i = ${#demo__cleanup[@]} - 1; i >= $1; i--)); do
    eval "${demo__cleanup[i]}" || true
    unset 'demo__cleanup[i]'
  done
  # Init reaps the detached programs stopped above; wait for all of them at once.
  demo__poll "$demo_timeout" demo__all_reaped || true
  demo__unreaped=()
}

# Prints the heading of a part of the demo, a blank line before all but the first.
demo_heading() {
  [ "$demo__headed" = 0 ] || echo
  demo__headed=1
  echo "== $* =="
}

# ---------------------------------------------------------------------------------------------
# Waits

# True once the command is, false when the seconds pass first.
demo__poll() {  # <seconds> <command> [arguments...]
  local deadline=$((${EPOCHREALTIME//[.,]/} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME//[.,]/} < deadline)) || return 1
    sleep 0.05
  done
}

demo_wait_until() {  # <what is waited for> <command> [arguments...]
  local what=$1
  shift
  demo__poll "$demo_timeout" "$@" || demo_fail "waited $demo_timeout s for $what"
}

demo__has_line() { grep -qE -- "$2" "$1" 2>/dev/null; }

# Waits for a line matching the extended regular expression; on time-out shows the file's end.
demo_wait_for_line() {  # <file> <regex>
  demo__poll "$demo_timeout" demo__has_line "$1" "$2" && return 0
  echo "demo: waited $demo_timeout s for a line matching '$2' in $1, which ends:" >&2
  tail -n 20 -- "$1" 2>/dev/null | sed 's/^/   /' >&2
  exit 1
}

# Reads a process's state and start time into demo__state and demo__start (empty when there is
# no such process).
demo__read_stat() {  # <pid>
  local stat fields
  demo__state='' demo__start=''
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  read -r -a fields <<<"${stat##*) }"  # past the name, which may hold spaces and parentheses
  demo__state=${fields[0]} demo__start=${fields[19]}
}

# True unless the program demo_start started under the pid still runs: it ended (a zombie
# counts as ended) or the pid is another process's now.
demo__gone() {  # <pid>
  demo__read_stat "$1"
  [ -z "$demo__start" ] || [ "$demo__state" = Z ] ||
    { [ -n "${demo__started[$1]:-}" ] && [ "$demo__start" != "${demo__started[$1]}" ]; }
}

# True once not even the zombies of the detached programs stopped are left.
demo__all_reaped() {
  local entry
  for entry in "${demo__unreaped[@]}"; do
    demo__read_stat "${entry% *}"
    [ "$demo__start" != "${entry#* }" ] || return 1
  done
}

# Waits for a program demo_start started to end, takes it off the cleanup list and returns its
# exit status (a detached one's is not known: 127).
demo_wait_exit() {  # <pid>
  demo__poll "$demo_timeout" demo__gone "$1" ||
    demo_fail "waited $demo_timeout s for ${demo__names[$1]:-process} (pid $1) to end"
  demo__forget "$1"
  wait "$1" 2>/dev/null
}

# ---------------------------------------------------------------------------------------------
# Programs in the background

# Starts a program in the background, stopped at exit (or at the end of the open scope). Its
# standard input is empty unless given; --feed makes it a pipe whose write end is left in $demo_fd
# (close it with demo_close_feed). --detach puts it in a session of its own under init, so it
# does not count among the demo's descendants. The program's pid is left in $demo_pid.
#   demo_start [--in FILE | --feed] [--out FILE | --log FILE] [--detach] <program> [arguments...]
#     --out sends standard output to FILE, --log standard output and error.
demo_start() {
  local in=/dev/null out='' log='' feed='' pidfile=''
  while :; do
    case ${1:-} in
      --in) in=$2; shift 2 ;;
      --out) out=$2; shift 2 ;;
      --log) log=$2; shift 2 ;;
      --feed) feed=$demo_tmp/feed.$((++demo__count)); in=$feed; shift ;;
      --detach) pidfile=$demo_tmp/pid.$((++demo__count)); shift ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || demo_fail "demo_start: no program"
  [ -z "$feed" ] || mkfifo "$feed"
  (
    for fd in "${demo__feeds[@]}"; do exec {fd}>&-; done
    exec <"$in"
    [ -z "$out" ] || exec >"$out"
    [ -z "$log" ] || exec >"$log" 2>&1
    [ -z "$pidfile" ] || exec setsid -f sh -c 'echo $$ >"$0.new" && mv "$0.new" "$0" && exec "$@"' "$pidfile" "$@"
    exec "$@"
  ) &
  demo_pid=$!
  demo__names[$demo_pid]=${1##*/}
  if [ -n "$feed" ]; then
    exec {demo_fd}<>"$feed"  # read-write: the open never waits for the program's
    demo__feeds+=("$demo_fd")
  fi
  if [ -n "$pidfile" ]; then
    demo_wait_exit "$demo_pid" || demo_fail "could not start ${1##*/}"
    demo_wait_until "${1##*/} to start" test -s "$pidfile"
    demo_pid=$(<"$pidfile")
    rm -f -- "$pidfile"
    demo__names[$demo_pid]=${1##*/}
    demo__detached[$demo_pid]=1
  fi
  demo__read_stat "$demo_pid"
  demo__started[$demo_pid]=$demo__start
  demo__cleanup+=("demo__stop $demo_pid")
}

# Closes the write end of a program's standard input (--feed): the program reads its end.
demo_close_feed() {  # <fd>
  local fd=$1 i
  exec {fd}>&-
  for i in "${!demo__feeds[@]}"; do
    [ "${demo__feeds[i]}" != "$1" ] || unset 'demo__feeds[i]'
  done
}

# Stops a program now and takes it off the cleanup list.
demo_stop() {  # <pid>
  demo__stop "$1"
  demo__forget "$1"
}

demo__forget() {  # <pid>
  local i
  for i in "${!demo__cleanup[@]}"; do
    [ "${demo__cleanup[i]}" != "demo__stop $1" ] || demo__cleanup[i]=:
  done
  unset 'demo__started[$1]' 'demo__names[$1]' 'demo__detached[$1]'
}

# SIGTERM, then SIGKILL if it still runs after ZV_DEMO_TIMEOUT seconds, then reaps it (or, for a
# detached one, leaves it to demo__unwind to wait for init to).
demo__stop() {  # <pid>
  local started=${demo__started[$1]:-}
  if [ -n "$started" ] && ! demo__gone "$1"; then
    kill -TERM "$1" 2>/dev/null
    if ! demo__poll "$demo_timeout" demo__gone "$1"; then
      echo "demo: ${demo__names[$1]:-process} (pid $1) outlived SIGTERM; killing it" >&2
      kill -KILL "$1" 2>/dev/null
    fi
  fi
  if [ -n "${demo__detached[$1]:-}" ]; then
    demo__unreaped+=("$1 $started")
  else
    wait "$1" 2>/dev/null || true
  fi
}

# ---------------------------------------------------------------------------------------------
# Installed programs and their surroundings

demo_require_namespace() {  # <script name>
  [ "${ZV_IN_NAMESPACE:-}" = 1 ] || demo_fail "$1: run me through scripts/in-namespace"
}

# Copies a built program and its signature (".sig") to the path it is installed at.
demo_install_signed() {  # <built program> <installed path>
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2"
  cp "$1.sig" "$2.sig"
}

# Installs the telemetry service's program (a stand-in) and zuvand, signed, at their installed
# paths, and writes zuvand's configuration in a folder of the run. Sets service_path, zuvand_path
# and work (the folder for zuvand -c).
demo_zuvand_setup() {  # <build folder> <service program> [[Log] setting lines...]
  local build=$1 service=$2
  shift 2
  local install_dir="/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm"
  service_path="$install_dir/Tessarow YLQ.app/Contents/MacOS/kv7etlm"
  zuvand_path="$install_dir/zuvand"
  demo_install_signed "$service" "$service_path"
  demo_install_signed "$build/zuvand/src/apps/zuvand/macos/zuvand" "$zuvand_path"
  work=$demo_tmp
  mkdir -p "$work/config"
  {
    echo '[Log]'
    echo "FolderName = \"$work/logs\""
    printf '%s\n' "$@"
    echo '[SessionLog]'
    echo "FolderName = \"$work/sessions\""
  } >"$work/config/config.ini"
}

# Writes a system version property list from /etc/os-release and a stand-in for system_profiler
# answering with the firmware's BIOS version where the machine has DMI tables.
demo_system_facts() {  # <folder>
  (
    . /etc/os-release
    xml() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
    printf '<key>ProductName</key><string>%s</string>' "$(xml "${NAME:-Linux}")"
    printf '<key>ProductVersion</key><string>%s</string>' "$(xml "${VERSION_ID:-0}")"
    printf '</dict></plist>\n'
  ) >"$1/SystemVersion.plist"
  cat >"$1/system_profiler" <<'PROFILER'
#!/bin/sh
if firmware=$(cat /sys/class/dmi/id/bios_version 2>/dev/null); then
  printf '{"SPHardwareDataType":[{"_name":"hardware_overview","system_firmware_version":"%s"}]}\n' "$firmware"
else
  printf '{"SPHardwareDataType":[{"_name":"hardware_overview"}]}\n'
fi
PROFILER
  chmod +x "$1/system_profiler"
}

# Writes a password file of fixture users (root; ada and bob with homes in the folder).
demo_fixture_users() {  # <folder>
  printf 'root:x:0:0::/root:/bin/sh\nada:x:1001:1001::%s/home/ada:/bin/sh\nbob:x:1002:1002::%s/home/bob:/bin/sh\n' \
    "$1" "$1" >"$1/passwd"
}

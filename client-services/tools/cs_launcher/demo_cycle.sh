#!/usr/bin/env bash
# Zenlith Client Services for scripts/demo, run as root inside scripts/in-namespace (fresh
# /Library and /var/tmp): a temporary application bundle under /Library with the daemon and a
# services script, the launcher, and two clients that register and let go in turn; then other
# users' clients (tools/cs_peer, run as those users): silent connections that fill one user's
# places while a real client is still served at once, a TCP lifeline refused, a burst of one
# user's clients all answered; and a link planted above the Services folder that the stop step
# will not follow.
#   client-services/tools/cs_launcher/demo_cycle.sh <build folder>
set -euo pipefail
build_dir=${1:?build folder}
. "$(dirname "$0")/../../../scripts/demo.d/lib.sh"
demo_require_namespace demo_cycle.sh
demo_begin

. "$(dirname "$0")/demo_bundle.sh"
work=$demo_tmp/zcs
# The sockets live where every user may reach them (the namespace's own /var/tmp), as the
# launcher's socket does.
sockets=/var/tmp/zcs-demo
mkdir -p "$sockets"
chmod 0755 "$sockets"
demo_bundle_install "$work"

# Starts the launcher with the daemon on a socket of its own; leaves its pid in $launcher.
start_launcher() {  # <socket> <output file>
  demo_start --feed --out "$2" "$launcher_program" --socket "$1" --daemon "$daemon"
  launcher=$demo_pid launcher_feed=$demo_fd
  demo_wait_for_line "$2" '^listening'
}

# Registers one client; leaves its pid in $client and its lifeline's hold in $client_feed.
start_client() {  # <socket> <output file>
  demo_start --feed --out "$2" "$client_program" --socket "$1"
  client=$demo_pid client_feed=$demo_fd
  demo_wait_for_line "$2" '^(registered|refused)'
}

echo "-- one registration cycle --"
start_launcher "$sockets/cycle.sock" "$work/launcher.out"
echo "launcher: $(head -n 1 "$work/launcher.out")"
start_client "$sockets/cycle.sock" "$work/client1.out"
first=$client first_feed=$client_feed
echo "client 1: $(head -n 1 "$work/client1.out"); Services folder: $(cat "$services/state")"
start_client "$sockets/cycle.sock" "$work/client2.out"
second=$client second_feed=$client_feed
echo "client 2: $(head -n 1 "$work/client2.out")"
demo_close_feed "$first_feed"
demo_wait_for_line "$work/client1.out" released
echo "client 1: released its lifeline (the services keep running)"
demo_close_feed "$second_feed"
demo_wait_for_line "$work/client2.out" released
echo "client 2: released its lifeline (the last one)"
demo_wait_for_line "$work/launcher.out" 'daemon exited'
demo_close_feed "$launcher_feed"
demo_wait_exit "$launcher" || true
demo_wait_exit "$first" || true
demo_wait_exit "$second" || true
echo "launcher: $(tail -n 1 "$work/launcher.out")"
echo "Services folder after the stop: $([ -e "$services" ] && echo present || echo removed)"
echo "-- what the services script was run with --"
cat "$work/script.log"
echo "-- $daemon_log --"
cat "$daemon_log"

echo
echo "-- hostile peers --"
: > "$daemon_log"
start_launcher "$sockets/hostile.sock" "$work/hostile-launcher.out"

# Starts the peer tool as another user; leaves its pid in $peer and its input's hold in $peer_feed.
start_peer() {  # <uid> <output file> <mode...>
  local uid=$1 out=$2
  shift 2
  demo_start --feed --out "$out" setpriv --reuid "$uid" --regid "$uid" --clear-groups \
    "$peer_program" --socket "$sockets/hostile.sock" "$@"
  peer=$demo_pid peer_feed=$demo_fd
}

# A TCP socket as the lifeline, with unsent bytes, a peer that reads nothing and an hour's
# linger: its close would hold the daemon. Only a pipe or a local socket is taken.
start_peer 65534 "$work/nobody-tcp.out" --tcp-lifeline
demo_wait_for_line "$work/nobody-tcp.out" '^(registered|refused|no reply)$'
echo "nobody's TCP lifeline that lingers an hour: $(head -n 1 "$work/nobody-tcp.out")"
# Nine connections of the user nobody that never say a word: eight wait with the hello, the
# ninth is over that user's places and waits, accepted, without it.
start_peer 65534 "$work/nobody-silent.out" --silent 9
demo_wait_for_line "$work/nobody-silent.out" '^connected 9$'
started=$(date +%s%N)
start_client "$sockets/hostile.sock" "$work/client3.out"
echo "a client as root: $(head -n 1 "$work/client3.out") after $(( ($(date +%s%N) - started) / 1000000 )) ms, while nobody's connections wait"
demo_wait_for_line "$work/nobody-silent.out" '^hello 8$'
echo "nobody's 9 silent connections: $(grep -c '^hello' "$work/nobody-silent.out") have the hello, the ninth waits for a place of nobody's without it"
# Forty clients of one user registering together: eight have the hello at once, the others wait
# for that user's places in turn, and every one is answered.
start_peer 65533 "$work/burst.out" --burst 40
burst_feed=$peer_feed
demo_wait_for_line "$work/burst.out" '^registered'
echo "40 clients of user 65533 registering together: $(head -n 1 "$work/burst.out")"
demo_close_feed "$burst_feed"
demo_wait_for_line "$work/burst.out" '^released$'
# The stop step opens the support folders one at a time and follows no link: a link planted in
# place of one leaves the tree it leads to alone, and the stop fails.
mkdir -p /Library/Elsewhere/Services
echo precious > /Library/Elsewhere/Services/file
mv "$support" "$support.moved"
ln -s /Library/Elsewhere "$support"
echo "planted: \"$support\" -> /Library/Elsewhere"
demo_close_feed "$client_feed"
demo_wait_for_line "$work/hostile-launcher.out" 'daemon exited'
echo "launcher: $(tail -n 1 "$work/hostile-launcher.out"); /Library/Elsewhere/Services/file: $(cat /Library/Elsewhere/Services/file)"
echo "-- the daemon's warnings --"
grep -E 'Warning' "$daemon_log" | cut -d'|' -f2- || true

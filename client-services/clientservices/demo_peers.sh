#!/usr/bin/env bash
# What other users hand Zenlith Client Services and put beside a locker, for scripts/demo, run as
# root inside scripts/in-namespace (fresh /Library and /var/tmp): the user nobody passes a file
# of a FUSE mount whose close never returns as a lifeline, and both ends of one pipe, while a
# root client is served through a whole start and stop; then nobody makes a lock folder a link
# to the locker's own folder, and the lock is taken with nothing behind the link touched.
#   client-services/clientservices/demo_peers.sh <build folder>
set -euo pipefail
build_dir=${1:?build folder}
. "$(dirname "$0")/../../scripts/demo.d/lib.sh"
demo_require_namespace demo_peers.sh
demo_begin

. "$(dirname "$0")/../tools/cs_launcher/demo_bundle.sh"
fuse_program="$build_dir/platform/mounts/platform_mounts_fuse_mount"
lock_program="$build_dir/client-services/lib/file/cs_file_lock_probe"
work=$demo_tmp/zcs-peers
sockets=/var/tmp/zcs-peers
mkdir -p "$sockets"
chmod 0755 "$sockets"
demo_bundle_install "$work"

echo "-- a lifeline whose close never returns --"
mkdir -p /var/tmp/zcs-fuse && chmod 0755 /var/tmp/zcs-fuse
demo_start --feed --out "$work/fuse.out" "$fuse_program" /var/tmp/zcs-fuse/mount --hold-file
fuse_feed=$demo_fd
demo_wait_for_line "$work/fuse.out" '^mounted'
echo "a FUSE mount whose server never answers a close: /var/tmp/zcs-fuse/mount/held"
demo_start --feed --out "$work/launcher.out" "$launcher_program" --socket "$sockets/zcs.sock" --daemon "$daemon"
launcher=$demo_pid launcher_feed=$demo_fd
demo_wait_for_line "$work/launcher.out" '^listening'

start_peer() {  # <output file> <mode...>
  local out=$1
  shift
  demo_start --feed --out "$out" setpriv --reuid 65534 --regid 65534 --clear-groups \
    "$peer_program" --socket "$sockets/zcs.sock" "$@"
  peer=$demo_pid peer_feed=$demo_fd
}
start_peer "$work/fuse-peer.out" --lifelines file 1 /var/tmp/zcs-fuse/mount/held
fuse_peer=$peer fuse_peer_feed=$peer_feed
demo_wait_for_line "$work/fuse-peer.out" '^replies'
echo "nobody registers that file: $(head -n 1 "$work/fuse-peer.out") (\"0\": refused; its close waits on a closer thread)"
start_peer "$work/pipe-peer.out" --lifelines pipe-both-ends 1
pipe_peer=$peer pipe_peer_feed=$peer_feed
demo_wait_for_line "$work/pipe-peer.out" '^replies'
echo "nobody registers both ends of one pipe: $(head -n 1 "$work/pipe-peer.out") (the write end would keep the read end alive for ever)"

started=$(date +%s%N)
demo_start --feed --out "$work/client.out" "$client_program" --socket "$sockets/zcs.sock"
client=$demo_pid client_feed=$demo_fd
demo_wait_for_line "$work/client.out" '^(registered|refused)'
echo "a client as root: $(head -n 1 "$work/client.out") after $(( ($(date +%s%N) - started) / 1000000 )) ms, while the refused file's close still waits"
demo_close_feed "$pipe_peer_feed"
demo_wait_for_line "$work/pipe-peer.out" '^released$'
demo_close_feed "$client_feed"
demo_wait_for_line "$work/client.out" released
demo_wait_until "the stop step" grep -q -- --stop "$work/script.log"
echo "nobody's pipe let go and root's client released: the services stopped"
cat "$work/script.log"
# The mount's end frees the closer, and with it the daemon's exit.
demo_close_feed "$fuse_feed"
demo_wait_for_line "$work/launcher.out" 'daemon exited'
echo "launcher: $(tail -n 1 "$work/launcher.out")"
demo_close_feed "$fuse_peer_feed"
demo_close_feed "$launcher_feed"
demo_wait_exit "$launcher" || true
echo "-- the daemon's warnings --"
grep -E 'Warning' "$daemon_log" | cut -d'|' -f2- || true

echo
echo "-- a lock folder that is a link --"
locks=/var/tmp/zcs-locks
mkdir -p "$locks/shared" "$locks/mine"
chmod 0755 "$locks"
chmod 0777 "$locks/shared"
chmod 0700 "$locks/mine"
for i in $(seq 1 20); do echo kept > "$locks/mine/file$i"; done
echo x > "$locks/shared/doc"
setpriv --reuid 65534 --regid 65534 --clear-groups ln -s "$locks/mine" "$locks/shared/doc.lck"
echo "nobody made $locks/shared/doc.lck a link to the locker's folder $locks/mine ($(ls "$locks/mine" | wc -l) files)"
"$lock_program" "$locks/shared/doc" | sed -e 's/^[^|]*| //'
echo "the locker's folder after the lock: $(ls "$locks/mine" | wc -l) files"

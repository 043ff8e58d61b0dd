# Zenlith Client Services against what another user hands it: a FUSE file as a lifeline refused
# while root's client is served, both ends of one pipe refused, and a lock folder that is a link
# replaced with nothing behind it deleted (client-services/clientservices/demo_peers.sh).
section_title="Zenlith Client Services: a FUSE lifeline refused while root is served, and a linked lock folder"
section_targets=(cs_clientservices_daemon cs_launcher cs_client cs_peer cs_file_lock_probe platform_mounts_fuse_mount)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash client-services/clientservices/demo_peers.sh "$build_dir"
}

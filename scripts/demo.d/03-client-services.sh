# Zenlith Client Services: one start/stop cycle from the launcher with two clients, as root in a
# private mount namespace (client-services/tools/cs_launcher/demo_cycle.sh).
section_title="Zenlith Client Services: one registration cycle from a launcher, and hostile peers refused"
section_targets=(cs_clientservices_daemon cs_launcher cs_client cs_peer)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash client-services/tools/cs_launcher/demo_cycle.sh "$build_dir"
}

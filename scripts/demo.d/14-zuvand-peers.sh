# zuvand's helper endpoint against another user of the machine, as root in a private mount
# namespace: a process of uid 65534 connects, forks and execs a signed client program while its
# child poses as the helper; the service's compatibility channel refuses it, and serves the real
# zuvand before and beside it as ever (zuvand/tools/forged_helper/demo_peers.sh).
section_title="zuvand's helper endpoint: another user posing as the helper is refused, zuvand still served"
section_targets=(zuvand tlm_service vantle_agent tlm_test_peer forged_helper)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash zuvand/tools/forged_helper/demo_peers.sh "$build_dir"
}

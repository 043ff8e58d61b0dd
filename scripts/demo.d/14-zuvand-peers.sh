# zuvand's helper endpoint against another user of the machine, as root in a private mount
# namespace: a process of uid 65534 connects, forks and execs a signed client program while its
# child poses as the helper; the service's compatibility channel refuses it, and serves the real
# zuvand before and beside it as ever, while the same user makes the endpoint's folder again and
# again in a loop (zuvand/tools/forged_helper/demo_peers.sh).
section_title="zuvand's helper endpoint: another user's folder loop beaten, its helper posing refused, zuvand still served"
section_targets=(zuvand tlm_service vantle_agent tlm_test_peer forged_helper sarvik_ipclib_test_peer)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash zuvand/tools/forged_helper/demo_peers.sh "$build_dir"
}

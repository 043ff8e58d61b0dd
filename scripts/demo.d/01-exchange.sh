# zuvand between the telemetry service and the device agent, as root in a private mount
# namespace: the service's compatibility channel (tlm_service --channel) relays "readFromVantle"
# as soon as zuvand is ready and "requestVantleConfig" after it, and prints both outcomes; then it
# closes the stream and zuvand exits 0 (zuvand/tools/tlm_service/demo_exchange.sh).
section_title="zuvand: the telemetry service's commands answered with the device agent's configuration"
section_targets=(zuvand tlm_service vantle_agent)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash zuvand/tools/tlm_service/demo_exchange.sh "$build_dir"
}

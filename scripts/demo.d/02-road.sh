# The service-side road, as root in a private mount namespace: the agent connector (at the
# service's installed path) serves the compatibility channel, zuvand reads the device agent
# stand-in's configuration for it, the connector fetches a device token with a request signed by
# the agent's key from the device service stand-in (HTTPS on loopback with a test authority), and
# the agent's status metric and the saved agent configuration are printed
# (zuvand/tools/connector_service/demo_road.sh).
section_title="the service side: the agent's configuration through zuvand, a signed token request, the status metric"
section_targets=(zuvand connector_service device_service vantle_agent)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash zuvand/tools/connector_service/demo_road.sh "$build_dir"
}

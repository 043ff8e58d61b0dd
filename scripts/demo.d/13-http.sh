# The HTTP library: a loopback HTTPS server with a test authority made in a temporary folder; a
# GET through a redirect with its status and timings, then a server whose certificate is revoked,
# refused inside the handshake before any request byte leaves (zuvand/tools/http_get).
section_title="HTTP library: a request to a loopback HTTPS server, and a revoked server refused"
section_targets=(http_get)
section_run() {
  demo_heading "$section_title"
  "$build_dir/zuvand/tools/http_get/http_get" --local
}

# The HTTP library: a loopback HTTPS server with a test authority made in a temporary folder; a
# GET through a redirect with its status and timings, then a server whose certificate is revoked,
# refused inside the handshake before any request byte leaves, with the verifier's reason, and a
# server whose body never ends, cut at the request's limit (zuvand/tools/http_get).
section_title="HTTP library: a request to a loopback HTTPS server, a revoked server refused, an endless body cut"
section_targets=(http_get)
section_run() {
  demo_heading "$section_title"
  "$build_dir/zuvand/tools/http_get/http_get" --local
}

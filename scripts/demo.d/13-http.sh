# The HTTP library: a loopback HTTPS server with a test authority made in a temporary folder; a
# GET through a redirect with its status and timings, then a server whose certificate is revoked,
# refused inside the handshake before any request byte leaves, with the verifier's reason, a
# server whose body never ends, cut at the request's limit, and a GET through a proxy on ::1 that
# a PAC script names ("PROXY [::1]:port") (zuvand/tools/http_get).
section_title="HTTP library: a request to a loopback HTTPS server, a revoked server refused, an endless body cut, a PAC-named proxy on [::1]"
section_targets=(http_get)
section_run() {
  demo_heading "$section_title"
  "$build_dir/zuvand/tools/http_get/http_get" --local
}

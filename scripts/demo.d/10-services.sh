# The native module's launchd services, from fixture tools and folders: dscl and launchctl
# stand-ins print recorded listings and a job folder holds a job file.
section_title="native collector module: launchd services installed (fixture dscl and launchctl)"
section_targets=(native_host)
section_run() {
  local dir=$section_dir fixtures=$PWD/zuvand/MacOSNative/macOS/ServiceEvents/tests/fixtures/tools
  mkdir -p "$dir/bin" "$dir/jobs"
  cat >"$dir/bin/dscl" <<SCRIPT
#!/bin/sh
cat '$fixtures/dscl/two-users.out'
SCRIPT
  cat >"$dir/bin/launchctl" <<SCRIPT
#!/bin/sh
if [ "\$1" = asuser ]; then shift 3; fi
if [ "\$#" -eq 1 ]; then cat '$fixtures/launchctl/list-simple.out'; else printf '{\n\t"Program" = "/usr/libexec/%s";\n};\n' "\$2"; fi
SCRIPT
  chmod +x "$dir/bin/dscl" "$dir/bin/launchctl"
  demo_fixture_users "$dir"
  demo_heading "$section_title"
  "$build_dir/zuvand/tools/native_host/native_host" --seconds 3 --source ServiceChangeEvents interval=1 \
    cacheDirectory="$dir/cache" dscl="$dir/bin/dscl" launchctl="$dir/bin/launchctl" \
    directories="$dir/jobs" passwordFile="$dir/passwd" | grep '"record":"service_event_t"' || true
}

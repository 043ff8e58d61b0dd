# The native collector module through its host (zuvand/tools/native_host): a log collector's
# lines, this machine's platform facts and registry entries and a command run, each as one JSON
# line; then the device sample, all seven providers over this machine (processor, GPUs, network
# errors, disks, memory, temperature, batteries), one record a second, and at interval 0 too,
# with the module's own diagnostics on standard error; and the free space of the fixed disks as
# the device record and the asset record both count it.
section_title="native collector module: platform facts, registry entries, a command run, device records"
section_targets=(native_host)
section_run() {
  local native_host=$build_dir/zuvand/tools/native_host/native_host
  demo_heading "native collector module: log lines, platform facts, registry entries and a command run"
  "$native_host" --facts \
    --search IOPlatformExpertDevice --search IOMedia --search IOEthernetInterface \
    --search AppleSmartBattery --run /bin/uname -sr --

  demo_heading "native collector module: device performance records"
  "$native_host" --source DevicePerfEvents interval=1 --seconds 2 | grep '"device_perf_event_t"'

  demo_heading "native collector module: the fixed disks' free space in the device and the asset records"
  "$native_host" --source DevicePerfEvents interval=1 \
    --source AssetEvents interval=1 systemProfilerPath="$section_dir/no-system-profiler" --seconds 1.5 |
    grep -oE '"(total_free_space|diskFreeSpace|diskFreeSpacePercentage)":[0-9.]+'

  # An interval of 0 ticks every second; a system tool that cannot run is reported on standard
  # error, and standard output keeps to JSON lines.
  demo_heading "native collector module: interval 0 (every second), standard output for JSON only"
  "$native_host" --source DevicePerfEvents interval=0 systemProfiler=/nonexistent/system_profiler \
    --seconds 2.5 2>"$section_dir/errors" >"$section_dir/records"
  echo "records in 2.5 s: $(grep -c '"device_perf_event_t"' "$section_dir/records")," \
    "lines that are not JSON: $(grep -vc '^{' "$section_dir/records")"
  echo "on standard error: $(head -n 1 "$section_dir/errors")"
}

# The native collector module through its host (zuvand/tools/native_host): a log collector's
# lines, this machine's platform facts and registry entries and a command run, each as one JSON
# line; then the device sample, all seven providers over this machine (processor, GPUs, network
# errors, disks, memory, temperature, batteries), one record a second; and the free space of the
# fixed disks as the device record and the asset record both count it.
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
}

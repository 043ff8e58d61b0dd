# The native collector module's top resource consumers, device and operating-system records and
# asset records. Three busy processes and a disk writer started here (detached, so that each is a
# leader of its own rather than part of the demo's tree) show up among the leaders; the system
# version property list is written from /etc/os-release, and a small program stands in for
# system_profiler with the firmware's BIOS version where the machine has DMI tables.
section_title="native collector module: top resource consumers, device, operating-system and asset records"
section_targets=(native_host)
section_run() {
  local native_host=$build_dir/zuvand/tools/native_host/native_host busy pid pids=()
  demo_heading "$section_title"
  for busy in 1 2 3; do
    demo_start --detach --out /dev/null yes
    pids+=("$demo_pid")
  done
  # On the build's disk rather than in the temporary folder, which may be in memory.
  local disk
  disk=$(mktemp "$build_dir/demo-disk.XXXXXX")
  demo_at_exit rm -f -- "$disk"
  demo_start --detach dd if=/dev/zero of="$disk" bs=64k count=16384 oflag=dsync status=none
  pids+=("$demo_pid")
  "$native_host" --source ResourceConsumerEvents snapshotInterval=2 interval=6 topCount=9 --seconds 7 |
    grep '"record":"resource_consumer_event_t"'
  for pid in "${pids[@]}"; do demo_stop "$pid"; done
  rm -f -- "$disk"

  demo_system_facts "$section_dir"
  "$native_host" --source DeviceInfoGenerator \
    --source OSInfoGenerator osInfoPath="$section_dir/SystemVersion.plist" \
    --source AssetEvents interval=2 systemProfilerPath="$section_dir/system_profiler" --seconds 2.5 |
    grep -E '"record":"(device_info_t|os_info_t|asset_event_t)"'
}

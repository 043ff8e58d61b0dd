# System information as the telemetry code reads it (zuvand/tools/system_info): with no system
# version file at its macOS path, the OS name and version come from /etc/os-release; the hardware
# profiler is a small script answering the profiler's JSON with the firmware's version.
section_title="system information: this machine's decorators, disk space, firmware and time"
section_targets=(system_info)
section_run() {
  demo_system_facts "$section_dir"
  demo_heading "$section_title"
  "$build_dir/zuvand/tools/system_info/system_info" --profiler "$section_dir/system_profiler"
}

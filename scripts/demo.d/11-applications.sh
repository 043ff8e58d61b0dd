# The native module's installed applications, from a fixture folder holding two bundles: a first
# scan with no cache records a baseline, then one bundle is updated, one removed and one added,
# and a second scan reports the three changes.
section_title="native collector module: applications installed, updated and removed (fixture folder)"
section_targets=(native_host)
section_run() {
  local dir=$section_dir
  demo_fixture_users "$dir"
  app_info "$dir" Editor.app 1.0 100
  app_info "$dir" Viewer.app 2.0 200
  demo_heading "$section_title"
  echo "(the first scan, with no cache yet, only records a baseline)"
  scan_applications "$dir" || true
  app_info "$dir" Editor.app 1.1 110
  rm -rf "$dir/Applications/Viewer.app"
  app_info "$dir" Notes.app 3.0 300
  scan_applications "$dir"
}

app_info() {  # <folder> <bundle> <short version> <version>
  mkdir -p "$1/Applications/$2/Contents"
  printf '<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>%s</string><key>CFBundleVersion</key><string>%s</string><key>NSHumanReadableCopyright</key><string>(c) Example</string></dict></plist>' \
    "$3" "$4" >"$1/Applications/$2/Contents/Info.plist"
}

scan_applications() {  # <folder>
  "$build_dir/zuvand/tools/native_host/native_host" --seconds 2 --source AppChangeEvents interval=60 \
    cacheDirectory="$1/cache" roots="$1/Applications" passwordFile="$1/passwd" |
    grep '"record":"app_change_event_t"'
}

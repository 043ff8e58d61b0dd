# Kernel panics, application crashes and hangs, and system updates from fixture folders laid out
# as the platform's (a user's own report folder included): one run reports each once, a second
# run over the same seen lists (in a cache folder of the run) reports nothing new. Among the
# reports lie what a user may plant: a FIFO no one writes and links to a secret file, skipped
# each with its line while the reports around them are reported, and a report whose name is not
# UTF-8 (Latin-1 "caf\xe9.crash"), reported once like the others. Then a folder of 2,500
# reports taken 1,000 a look, and a report written while the source runs taken at a later look.
section_title="native collector module: kernel panics, application crashes, a hang and a system update, reported once"
section_targets=(native_host)
section_run() {
  local dir=$section_dir
  local device=zuvand/MacOSNative/macOS/DeviceEvents/tests/fixtures/reports
  local app=zuvand/MacOSNative/macOS/AppEvents/tests/fixtures/reports
  mkdir -p "$dir/DiagnosticReports/Retired" "$dir/Receipts" "$dir/cache" \
    "$dir/home/ann/Library/Logs/DiagnosticReports"
  cp "$device/intel.panic" "$device/applesilicon.ips" "$app/Foo.crash" "$dir/DiagnosticReports/"
  cp "$app/Bar.ips" "$app/Foo.hang" "$dir/home/ann/Library/Logs/DiagnosticReports/"
  cp zuvand/MacOSNative/macOS/tests/fixtures/plists/InstallHistory.plist "$dir/Receipts/"
  echo "ann:x:1000:1000:Ann:$dir/home/ann:/bin/sh" >"$dir/passwd"
  echo "root:\$6\$not-for-a-record:0:0::/root:/bin/sh" >"$dir/secret"
  mkfifo "$dir/home/ann/Library/Logs/DiagnosticReports/stuck.crash"
  ln -s "$dir/secret" "$dir/home/ann/Library/Logs/DiagnosticReports/secret.hang"
  ln -s "$dir/secret" "$dir/DiagnosticReports/secret.panic"
  printf 'Path: /opt/Cafe/cafe\nIdentifier: com.example.cafe\nVersion: 1.0\nUser ID: 0\n' \
    >"$dir/home/ann/Library/Logs/DiagnosticReports/caf"$'\xe9'".crash"

  demo_heading "native collector module: kernel panics, an application crash from each folder, a hang and a system update"
  report_sources "$dir" >"$dir/records"
  grep -v '"record":"log"' "$dir/records" || true
  echo "== the planted files, skipped =="
  grep -o 'Skipped [^"]*' "$dir/records" || true
  echo "== the report named in Latin-1 (caf\\xe9.crash) =="
  echo "($(grep -c '"com.example.cafe"' "$dir/records") record of it; crash.plist keeps its name as" \
    "$(grep -ao 'file://[!-~]*[.]crash' "$dir/cache/crash.plist" || true))"
  echo "(cache files: $(cd "$dir/cache" && ls | tr '\n' ' '))"
  echo "== the same sources again: nothing new =="
  echo "($(report_sources "$dir" | grep -cv '"record":"log"') new records)"

  # A look takes at most 1,000 new reports from a folder; once the folder is listed, the next
  # looks take what its change watch says arrived, without listing it again.
  echo "== a folder of 2,500 reports, and one more written while the source runs =="
  local many=$dir/many
  mkdir -p "$many/Reports" "$many/cache"
  python3 - "$app/Foo.crash" "$many/Reports" <<'EOF_PY'
import shutil, sys
for i in range(2500):
    shutil.copyfile(sys.argv[1], f"{sys.argv[2]}/Foo-{i:04}.crash")
EOF_PY
  (sleep 3.5 && sed 's/com.example.foo/com.example.late/' "$app/Foo.crash" >"$many/Reports/Late.crash") &
  local writer=$!
  "$build_dir/zuvand/tools/native_host/native_host" --seconds 5.5 \
    --source AppCrashEvents interval=1 cachePath="$many/cache" passwordFile="$dir/passwd" \
      reportDirs="$many/Reports" >"$many/records"
  wait "$writer"
  grep -o 'Left [^"]*' "$many/records" || true
  echo "($(grep -v '"record":"log"' "$many/records" | grep -c '"com.example.foo"') records of the 2,500," \
    "$(grep -c '"com.example.late"' "$many/records") of the report written at 3.5 s)"
}

report_sources() {  # <folder>
  "$build_dir/zuvand/tools/native_host/native_host" --seconds 2.5 \
    --source SystemCrashEvents interval=1 cachePath="$1/cache" \
      panicDirs="$1/DiagnosticReports:$1/DiagnosticReports/Retired" \
    --source AppCrashEvents interval=1 cachePath="$1/cache" passwordFile="$1/passwd" \
      reportDirs="$1/DiagnosticReports:$1/DiagnosticReports/Retired" \
    --source AppHangEvents interval=1 cachePath="$1/cache" passwordFile="$1/passwd" \
      reportDirs="$1/DiagnosticReports" \
    --source SystemUpdateEvents interval=1 cachePath="$1/cache" \
      installHistoryDir="$1/Receipts"
}

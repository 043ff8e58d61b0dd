#!/usr/bin/env bash
# Another user's folders against the native module's walks, as root in a private mount namespace:
# uid 65534 owns two homes. pat's "Applications/dead" and sam's report folder are FUSE mounts of
# the demo's own that never answer; pat's report folder and sam's "Applications" are links to a
# folder only root may read, holding a crash report and a bundle. The crash source and the
# inventory report the system's report and bundles and the users' own, skip each mount and link
# with its line, and name nothing of root's folder.
#   scripts/in-namespace bash zuvand/tools/native_host/demo_users_folders.sh <build folder>
set -euo pipefail
build_dir=${1:?build folder}
. "$(dirname "$0")/../../../scripts/demo.d/lib.sh"
demo_require_namespace "${0##*/}"
demo_begin

root=$(mktemp -d /var/tmp/zv-users.XXXXXX)
demo_at_exit rm -rf -- "$root"
chmod 0755 "$root"
as_user() { setpriv --reuid 65534 --regid 65534 --clear-groups /bin/sh -c "$1"; }
info_plist() {  # <bundle> <version>
  mkdir -p "$1/Contents"
  printf '<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleVersion</key><string>%s</string></dict></plist>' \
    "$2" >"$1/Contents/Info.plist"
}
crash_report() { printf 'Path: %s\nIdentifier: id\nVersion: 1\nUser ID: 0\n' "$1"; }

mkdir -p "$root/Reports" "$root/Applications" "$root/cache" "$root/secret/reports"
crash_report /opt/System/system >"$root/Reports/system.crash"
info_plist "$root/Applications/System.app" 1
crash_report /opt/Secret/secret >"$root/secret/reports/secret.crash"
info_plist "$root/secret/Secret.app" 2
chmod 0700 "$root/secret"
mkdir -p "$root/home/pat" "$root/home/sam"
chown 65534:65534 "$root/home/pat" "$root/home/sam"
printf 'pat:x:1000:1000::%s:/bin/sh\nsam:x:1001:1001::%s:/bin/sh\n' "$root/home/pat" "$root/home/sam" >"$root/passwd"
as_user "cd $root/home/pat && mkdir -p Applications/dead Library/Logs &&
  ln -s $root/secret/reports Library/Logs/DiagnosticReports &&
  mkdir -p Applications/Mine.app/Contents && echo '<plist version=\"1.0\"><dict/></plist>' >Applications/Mine.app/Contents/Info.plist"
as_user "cd $root/home/sam && mkdir -p Library/Logs/DiagnosticReports && ln -s $root/secret Applications"

count=0
for mount in "$root/home/pat/Applications/dead" "$root/home/sam/Library/Logs/DiagnosticReports"; do
  demo_start --feed --out "$demo_tmp/mount.$((++count))" "$build_dir/platform/mounts/platform_mounts_fuse_mount" \
    "$mount" --silent
  demo_wait_for_line "$demo_tmp/mount.$count" '^mounted '
done

records=$demo_tmp/records
"$build_dir/zuvand/tools/native_host/native_host" --seconds 2 \
  --source AppCrashEvents interval=1 cachePath="$root/cache" passwordFile="$root/passwd" reportDirs="$root/Reports" \
  --source AppChangeEvents interval=60 cacheDirectory="$root/cache" roots="$root/Applications" \
    passwordFile="$root/passwd" >"$records"
echo "== the crash records =="
grep '"record":"app_crash_event_t"' "$records" | grep -o '"appPath":"[^"]*"' || true
echo "== the inventory kept in apps.plist =="
grep -ao "$root/[!-~]*[.]app" "$root/cache/apps.plist" | sort -u | sed "s|$root/||" || true
echo "== the users' mounts and links, skipped =="
grep -o 'Skipped [^"]*' "$records" | sed "s|$root/||" | sort -u || true
echo "(names of root's folder in the records: $(grep -c 'Secret\|secret' "$records" || true))"

# A user's own folders against the native module's walks, as root in a private mount namespace:
# a dead FUSE mount in a user's Applications and as a user's report folder, and a user's report
# folder and Applications linked to a folder only root may read, each skipped with its line while
# the system's reports and bundles and the users' own are reported
# (zuvand/tools/native_host/demo_users_folders.sh).
section_title="native collector module: a user's dead mounts and linked folders skipped with their lines"
section_targets=(native_host platform_mounts_fuse_mount)
section_run() {
  demo_heading "$section_title"
  scripts/in-namespace bash zuvand/tools/native_host/demo_users_folders.sh "$build_dir"
}

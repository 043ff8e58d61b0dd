# The network adapter source on a veth pair in a network namespace of its own: adapter records,
# then connected, statistics, reconfigured (a second address), disconnected and connected again,
# each change made once the record of the one before has come
# (zuvand/tools/native_host/demo_network.sh).
section_title="native collector module: network adapter events from a veth pair"
section_targets=(native_host)
section_run() {
  demo_heading "$section_title"
  unshare --net --mount --propagation private -- \
    bash zuvand/tools/native_host/demo_network.sh "$build_dir/zuvand/tools/native_host/native_host"
}

#!/usr/bin/env bash
# The network adapter source on a veth pair of its own: run inside a fresh network and mount
# namespace, it mounts that namespace's /sys, makes the pair and gives demo0 an address; once
# native_host has printed demo0's adapter record, its connection and its statistics, it adds a
# second address, takes the peer's link down and brings it back, each step as soon as the record
# of the one before has come, then prints the adapter and layer-2 records.
#   unshare --net --mount --propagation private -- bash demo_network.sh <native_host>
set -euo pipefail
native_host=${1:?native_host}
. "$(dirname "$0")/../../../scripts/demo.d/lib.sh"
demo_begin

mount -t sysfs sysfs /sys
ip link set lo up
ip link add demo0 type veth peer name demo1
ip link set demo1 up
ip link set demo0 up
ip addr add 10.20.0.5/24 dev demo0
demo0=$(</sys/class/net/demo0/address)  # the records name an adapter by its kind and address

events=$demo_tmp/events
demo_start --out "$events" "$native_host" --source NetAdapterEvents includeVirtualInterfaces=1 \
  connectDelay=1 statsDelay=1 statsPeriod=2
host=$demo_pid

# A layer-2 event of demo0 of the given type (connected 0, disconnected 1, reconfigured 2,
# statistics 3).
demo0_event() {  # <type>
  echo "\"record\":\"net_event_l2_t\",\"event_type\":$1,\"common_info\":.*\"physical_address\":\"$demo0\""
}

# True once a line matching `later` follows a line matching `earlier`.
line_after() {  # <file> <earlier regex> <later regex>
  awk -v earlier="$2" -v later="$3" '
    seen && $0 ~ later { found = 1; exit }
    $0 ~ earlier { seen = 1 }
    END { exit !found }' "$1"
}

demo_wait_for_line "$events" "\"record\":\"device_network_adapter_t\".*\"physical_address\":\"$demo0\""
demo_wait_for_line "$events" "$(demo0_event 0)"
demo_wait_for_line "$events" "$(demo0_event 3)"
ip addr add 10.20.0.6/24 dev demo0
demo_wait_for_line "$events" "$(demo0_event 2)"
ip link set demo1 down
demo_wait_for_line "$events" "$(demo0_event 1)"
ip link set demo1 up
demo_wait_until "demo0 connected again" line_after "$events" "$(demo0_event 1)" "$(demo0_event 0)"
demo_stop "$host"
grep -v '"record":"log"' "$events"

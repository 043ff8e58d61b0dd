#!/bin/sh
# The network adapter source on a veth pair of its own: run inside a fresh network and mount
# namespace (unshare -n -m), it mounts that namespace's /sys, makes the pair, gives demo0 an
# address, then adds a second address, takes the peer's link down and brings it back while
# native_host prints the adapter and layer-2 records.
#   unshare -n -m --propagation private sh demo_network.sh <native_host>
set -eu
host=$1
mount -t sysfs sysfs /sys
ip link set lo up
ip link add demo0 type veth peer name demo1
ip link set demo1 up
ip link set demo0 up
ip addr add 10.20.0.5/24 dev demo0
(
  sleep 3; ip addr add 10.20.0.6/24 dev demo0
  sleep 3; ip link set demo1 down
  sleep 3; ip link set demo1 up
) &
"$host" --seconds 13 --source NetAdapterEvents includeVirtualInterfaces=1 \
  connectDelay=1 statsDelay=1 statsPeriod=2 | grep -v '"record":"log"'
wait

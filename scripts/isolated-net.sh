#!/usr/bin/env bash
# Runs a command in a private network namespace that has only loopback.
# Anything our programs send to the network (multicast DNS announcements from
# a Sender, browse queries from a Receiver, relay traffic) then stays inside
# it and never reaches the machine's real interfaces. Tests that need a LAN
# create their own namespaces and veth pairs from in here.
set -euo pipefail
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' isolated-net "$@"

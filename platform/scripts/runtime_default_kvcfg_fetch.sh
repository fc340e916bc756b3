#!/bin/sh
# Stand-in of the gateway's default-configuration fetch: records its call.
echo "runtime_default_kvcfg_fetch.sh $*" >> "$CPE_ROOT/sim/journal"
echo "default configuration of $1 for $2 fetched"

#!/bin/sh
# Stand-in of the gateway's data-model version script: records its call.
echo "tr069_config_version_check.sh $*" >> "$CPE_ROOT/sim/journal"

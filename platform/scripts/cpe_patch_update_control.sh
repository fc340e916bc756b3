#!/bin/sh
# Stand-in of the gateway's patch script: records its call.
echo "cpe_patch_update_control.sh $*" >> "$CPE_ROOT/sim/journal"

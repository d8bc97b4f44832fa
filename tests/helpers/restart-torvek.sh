#!/bin/sh
# Brisal's restart action for the demo: starts torvek again from the folder of this script. Brisal
# runs it in a session of its own; torvek goes on after the script has ended.
dir=$(dirname "$(readlink -f "$0")")
"$dir/torvek" </dev/null >/dev/null 2>&1 &

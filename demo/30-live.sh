#!/bin/sh
# actrep on this machine: a live report through the real collector, then
# a few samples collected into today's daily file and reported from it.
# actrep starts the collector the install linked at /usr/lib/sa/actcol.
set -e
bin=$SVADM_DEMO_BIN

# Queue occupancy is counted in whole seconds, so one-second intervals
# would show its columns blank: the live report shows processor time and
# memory.
echo '$ actrep -u -r 1 3'
"$bin/actrep" -u -r 1 3

echo
echo '$ actcol -d 1 3; actrep -u'
"$bin/actcol" -d 1 3
"$bin/actrep" -u

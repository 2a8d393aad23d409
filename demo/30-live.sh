#!/bin/sh
# actrep on this machine: a live report through the real collector, then
# a few samples collected into today's daily file and reported from it.
set -e
bin=$SVADM_DEMO_BIN
mkdir -p "$SVADM_ROOT/usr/lib/sa"
ln -sf "$bin/actcol" "$SVADM_ROOT/usr/lib/sa/actcol"

echo '$ actrep -u -q -r 1 3'
"$bin/actrep" -u -q -r 1 3

echo
echo '$ actcol -d 1 3; actrep -u'
"$bin/actcol" -d 1 3
"$bin/actrep" -u

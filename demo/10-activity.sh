#!/bin/sh
# The activity reporter over a generated day of activity: a working day
# with a night-time backup and a restart at 06:12:37.  The last report
# shows four sections of the morning, hour by hour: the disks, the buffer
# cache, the queues and free memory.
set -e
sa=/usr/adm/sa
mkdir -p "$SVADM_ROOT$sa"
"$SVADM_DEMO_TOOLS/actday" -d 2024-03-05 "$SVADM_ROOT$sa/sa05"

show() {
	echo
	echo "\$ $*"
	name=$1
	shift
	"$SVADM_DEMO_BIN/$name" "$@"
}

cd "$SVADM_ROOT"
show actrep -u -s 05:00 -e 09:00 -f .$sa/sa05
show actrep -cw -i 3600 -s 09:00 -e 17:00 -f .$sa/sa05
show qelactrep -C -a -s 14:00 -e 15:00 -f .$sa/sa05
show actrep -d -b -q -r -i 3600 -s 08:00 -e 11:00 -f .$sa/sa05

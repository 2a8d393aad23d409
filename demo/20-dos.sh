#!/bin/sh
# DOS disks: the 1.44 MB floppy image that 15-init.sh formatted and
# filled (drive a: in the DOS defaults file), listed in both styles.
set -e
cd "$SVADM_ROOT"

echo "== DOS disks: flplist, flpview =="
for cmd in "flplist a:" "flpview a:" "flpview a:docs/*" "flplist a:*.txt a:docs/*.txt"; do
	echo "\$ $cmd"
	set -f
	"$SVADM_DEMO_BIN"/$cmd 2>&1 || echo "(exit status $?)"
	set +f
done

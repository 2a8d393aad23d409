#!/bin/sh
# DOS disks: a 1.44 MB floppy image made by the test fixture code, named
# as drive a: in the DOS defaults file, listed in both styles.
set -e
cd "$SVADM_ROOT"
mkdir -p tmp etc/default
"$SVADM_DEMO_TOOLS/mkdosimg" demo floppy.img
echo "A=floppy.img" >etc/default/msdos

echo "== DOS disks: flplist, flpview =="
for cmd in "flplist a:" "flpview a:" "flpview a:docs/*" "flplist a:*.txt a:docs/*.txt"; do
	echo "\$ $cmd"
	set -f
	"$SVADM_DEMO_BIN"/$cmd 2>&1 || echo "(exit status $?)"
	set +f
done

#!/bin/sh
# DOS disks from scratch: flpinit formats a fresh 1.44 MB image file,
# named as drive a: in the DOS defaults file (svadm's own format, which
# flpinit starts where the install put it, stands in for the low-level
# formatter); flpnewfold, flpunfold and flperase make and remove folders
# and files.  20-dos.sh lists the disk.
set -e
cd "$SVADM_ROOT"
mkdir -p tmp etc/default
rm -f floppy.img
truncate -s 1474560 floppy.img
echo "A=floppy.img" >etc/default/msdos
PATH="$SVADM_DEMO_BIN:$PATH"
export PATH

show() {
	echo "\$ $*"
	set -f
	"$@" 2>&1 || echo "(exit status $?)"
	set +f
}

echo "== DOS disks: flpinit, flpnewfold, flpunfold, flperase =="
echo '$ echo "svadm demo" | flpinit -f -v a:'
echo "svadm demo" | flpinit -f -v a:
show flpnewfold a:docs a:old a:old/deeper a:docs
# The sample files, with the old time stamps and the system file's
# attributes that a copy would not give them.
"$SVADM_DEMO_TOOLS/mkdosimg" files floppy.img
show flpunfold a:old a:old/* a:old a:readme.txt
show flperase a:docs a:io.sys a:game.exe

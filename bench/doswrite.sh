#!/bin/sh
# How fast the DOS commands write, beside the synchronous writes they
# cannot do without, on a 1.44 MB FAT12 floppy image and a 32 MB FAT16
# image made by mkfs.fat.  Side by side, in one run:
#
#   1,000-file copy-in   flpcopy of 1,000 small files (one cluster each)
#                        into a folder, 125 a command; beside the writes
#                        the crash-safe order needs for each file where
#                        the copy-in puts it: its data cluster, the
#                        changed run in each FAT copy, its folder sector
#                        (a new folder cluster whole, and the link to it,
#                        where the folder grows)
#   flperase of 1,000    flperase DOCS/* over those files; beside each
#                        file's folder sector and the changed run in each
#                        FAT copy
#   flpcopy of data      1 MB onto the floppy image, 10 MB onto the FAT16
#                        image; beside dd bs=64k oflag=sync writing the
#                        same bytes where flpcopy puts them
#
# Those two floors are planned from the disk the copy-in leaves and made
# by "dosfloor write", one synchronous pwrite each and nothing else in
# between; made from the empty disk, the copy-in's floor leaves that very
# disk, byte for byte.  Every floor, like its command, writes into a fresh
# copy of the image the command starts from, and only inside it.
#
# Targets: every ratio within 1.5.  The writes column gives the
# synchronous writes of the command (counted by the tests' write shim,
# when it is built) and of its floor.  Wall times are the best of $RUNS
# runs (default 5), by shell timing, each run of a command right after a
# run of its floor, so that a busy machine slows both alike.
#   bench/doswrite.sh [BUILDDIR]     (default: build)
set -e
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
shim=$build/tests/dos/svadm_writeshim.so
floor=$build/tools/dosfloor
runs=${RUNS:-5}
[ -x "$bin/flpcopy" ] && [ -x "$floor" ] || {
	echo "bench/doswrite.sh: build first (cmake --build ${1:-build})" >&2
	exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/doswrite-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export SVADM_ROOT="$work/root"
mkdir -p "$SVADM_ROOT/tmp"
cd "$work"

now() { date +%s%N; }
ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

# A little-endian field of an image's boot sector: le IMAGE OFFSET SIZE.
le() { od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '; }

# The first byte of cluster $2 of an image.
clusterat() {
	echo $((($(le "$1" 14 2) + 2 * $(le "$1" 22 2) + $(le "$1" 17 2) * 32 / 512 + ($2 - 2) * $(le "$1" 13 1)) * 512))
}

# Microseconds of one run of a command, after a fresh copy of the
# pristine image $1 into $2.
once() {
	pristine=$1 scratch=$2
	shift 2
	cp "$pristine" "$scratch"
	t0=$(now)
	"$@"
	t1=$(now)
	echo $(((t1 - t0) / 1000))
}

# The best times of a command and of its floor, run in turn:
# pair PRISTINE SCRATCH 'COMMAND' 'FLOOR'; sets cmd_us and floor_us.
pair() {
	cmd_us= floor_us=
	i=0
	while [ $i -lt "$runs" ]; do
		c=$(once "$1" "$2" sh -c "$3")
		f=$(once "$1" "$2" sh -c "$4")
		if [ -z "$cmd_us" ] || [ "$c" -lt "$cmd_us" ]; then cmd_us=$c; fi
		if [ -z "$floor_us" ] || [ "$f" -lt "$floor_us" ]; then floor_us=$f; fi
		i=$((i + 1))
	done
}

# The synchronous writes a command makes to its disk, by the shim:
# writes PRISTINE SCRATCH 'COMMAND'.
writes() {
	if [ ! -f "$shim" ]; then
		echo "?"
		return
	fi
	cp "$1" "$2"
	rm -f count
	LD_PRELOAD=$shim SVADM_SHIM_DISK=$2 SVADM_SHIM_COUNT=$work/count sh -c "$3"
	tr -d ' \n' <count
}

row() {
	printf '%-34s %10s %10s %6s %16s\n' "$1" "$2" "$3" "$4" "$5"
}

# Writes a file, command and floor: perfile COMMAND FLOOR.
perfile() {
	if [ "$1" = "?" ]; then
		echo "? / $(awk "BEGIN { printf \"%.2f\", $2 / 1000 }")"
	else
		awk "BEGIN { printf \"%.2f / %.2f\", $1 / 1000, $2 / 1000 }"
	fi
}

i=0
mkdir src
while [ $i -lt 1000 ]; do
	head -c 200 /dev/urandom >"src/f$(printf %04d $i)"
	i=$((i + 1))
done
# The copy-in as a script of 8 commands of 125 files each, so that
# nothing but the commands runs beside the shell that times it.
(cd src && ls) | awk -v bin="$bin" '
	NR % 125 == 1 { printf "\"%s/flpcopy\"", bin }
	{ printf " src/%s", $0 }
	NR % 125 == 0 { print " s.img:docs" }' >copyin.sh
head -c 1048576 /dev/urandom >1m
head -c 10485760 /dev/urandom >10m

row "" "command" "floor" "ratio" "writes"
row "" "ms" "ms" "" "cmd / floor"

for kind in floppy fat16; do
	rm -f empty.img
	if [ $kind = floppy ]; then
		mkfs.fat -C empty.img 1440 >/dev/null
		data=1m
		label="1.44 MB FAT12"
	else
		mkfs.fat -F 16 -C empty.img 32768 >/dev/null
		data=10m
		label="32 MB FAT16"
	fi
	"$bin/flpnewfold" empty.img:docs
	copyin=". ./copyin.sh"
	cp empty.img s.img
	sh -c "$copyin"
	mv s.img full.img
	fsck.fat -n full.img >/dev/null
	# The folder is cluster 2; a file copied onto the disk starts at 3.
	at=$(clusterat empty.img 3)

	"$floor" plan copyin full.img DOCS >copyin.plan
	"$floor" plan erase full.img DOCS >erase.plan
	cp empty.img s.img
	"$floor" write copyin.plan full.img s.img
	cmp -s s.img full.img || {
		echo "bench/doswrite.sh: the copy-in's floor does not make the copy-in's disk" >&2
		exit 1
	}

	pair empty.img s.img "$copyin" "'$floor' write copyin.plan full.img s.img"
	w=$(writes empty.img s.img "$copyin")
	row "1,000-file copy-in, $label" "$(ms "$cmd_us")" "$(ms "$floor_us")" "$(ratio "$cmd_us" "$floor_us")" \
		"$(perfile "$w" "$(wc -l <copyin.plan)")"

	erase="'$bin/flperase' 's.img:docs/*' 2>/dev/null"
	pair full.img s.img "$erase" "'$floor' write erase.plan full.img s.img"
	w=$(writes full.img s.img "$erase")
	row "flperase of 1,000, $label" "$(ms "$cmd_us")" "$(ms "$floor_us")" "$(ratio "$cmd_us" "$floor_us")" \
		"$(perfile "$w" "$(wc -l <erase.plan)")"

	copy="'$bin/flpcopy' $data s.img:data.bin"
	pair empty.img s.img "$copy" \
		"dd if=$data of=s.img bs=64k seek=$at oflag=sync,seek_bytes conv=notrunc status=none"
	w=$(writes empty.img s.img "$copy")
	row "flpcopy of $(($(wc -c <$data) / 1048576)) MB, $label" "$(ms "$cmd_us")" "$(ms "$floor_us")" \
		"$(ratio "$cmd_us" "$floor_us")" "$w / $((($(wc -c <$data) + 65535) / 65536)) in all"
	cp empty.img s.img
	/usr/bin/time -v sh -c "$copy" 2>&1 | grep -E 'Maximum resident' | sed 's/^[[:space:]]*/  flpcopy onto the image: /'
	fsck.fat -n s.img >/dev/null
	"$bin/flpcopy" s.img:data.bin out.bin
	cmp $data out.bin
done

#!/bin/sh
# How fast flpcopy moves data.  A 1 MB file onto a 1.44 MB floppy image
# and off again, beside dd writing the same bytes into the image's data
# area as flpcopy writes them (one cluster a write, synchronous writes):
# the floor for writes of that size.  Then a 10 MB file on a 32 MB FAT16
# image, the same way.  Target: flpcopy onto the floppy image within 1.5
# times dd's time.
#   bench/flpcopy.sh [BUILDDIR]     (default: build)
# Wall times are the best of $RUNS runs (default 5), by shell timing;
# /usr/bin/time -v gives the memory and system time of one run.
set -e
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build}/bin" && pwd)
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/flpcopy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export SVADM_ROOT="$work/root"
mkdir -p "$SVADM_ROOT/tmp"
cd "$work"

now() { date +%s%N; }

# A little-endian field of the image's boot sector: le IMAGE OFFSET SIZE.
le() { od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '; }

# Best wall time in milliseconds of a command run $runs times, each after
# a fresh copy of the pristine image $1 into $2.
best() {
	pristine=$1 scratch=$2
	shift 2
	min=
	i=0
	while [ $i -lt "$runs" ]; do
		cp "$pristine" "$scratch"
		t0=$(now)
		"$@"
		t1=$(now)
		ms=$(( (t1 - t0) / 1000 ))
		if [ -z "$min" ] || [ "$ms" -lt "$min" ]; then min=$ms; fi
		i=$((i + 1))
	done
	echo "$min"
}

ms() { printf '%d.%03d ms' $(($1 / 1000)) $(($1 % 1000)); }

# One image: bench NAME IMAGE DATAFILE
bench() {
	name=$1 img=$2 data=$3
	spc=$(le "$img" 13 1)
	reserved=$(le "$img" 14 2)
	rootents=$(le "$img" 17 2)
	fatsz=$(le "$img" 22 2)
	datastart=$((reserved + 2 * fatsz + rootents * 32 / 512))
	bs=$((spc * 512))
	size=$(wc -c <"$data")

	into=$(best "$img" s.img "$bin/flpcopy" "$data" s.img:data.bin)
	cp "$img" s.img
	"$bin/flpcopy" "$data" s.img:data.bin
	fsck.fat -n s.img >/dev/null
	cp s.img full.img
	out=$(best full.img s.img "$bin/flpcopy" s.img:data.bin out.bin)
	cmp "$data" out.bin
	floor=$(best "$img" s.img dd if="$data" of=s.img bs=$bs seek=$((datastart / spc)) \
		conv=notrunc oflag=sync status=none)

	echo "== $name: $size bytes, $bs-byte clusters, best of $runs"
	echo "flpcopy onto the image   $(ms "$into")"
	echo "flpcopy off the image    $(ms "$out")"
	echo "dd bs=$bs oflag=sync    $(ms "$floor")"
	echo "ratio onto / dd          $(awk "BEGIN { printf \"%.2f\", $into / $floor }")"
	cp "$img" s.img
	/usr/bin/time -v "$bin/flpcopy" "$data" s.img:data.bin 2>&1 |
		grep -E 'Maximum resident|System time|Elapsed' | sed 's/^[[:space:]]*/  onto: /'
	cp full.img s.img
	/usr/bin/time -v "$bin/flpcopy" s.img:data.bin out.bin 2>&1 |
		grep -E 'Maximum resident|System time|Elapsed' | sed 's/^[[:space:]]*/  off:  /'
}

head -c 1048576 /dev/urandom >1m
head -c 10485760 /dev/urandom >10m
mkfs.fat -C floppy.img 1440 >/dev/null
mkfs.fat -F 16 -C fat16.img 32768 >/dev/null
bench "1.44 MB floppy image" floppy.img 1m
bench "32 MB FAT16 image" fat16.img 10m

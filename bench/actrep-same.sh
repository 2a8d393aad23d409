#!/bin/sh
# Whether actrep still prints, byte for byte, what a reference build
# prints: every section letter of every personality, in each output mode
# (rate, raw, interval-count, cumulative), with the time window and
# interval options, a recording, and HZ unset and set to a range of good
# and bad values, over the benchmark's file (100,000 one-second records
# with 20 busy disks and a companion of four locks).  Standard output,
# standard error, the exit status and any recording must all agree.
#
#	bench/actrep-same.sh [-n records] REF [builddir]
#
# REF is a build directory with a reference actrep in bin/, or a git
# revision (main, a commit) that is then built into a temporary directory.
# builddir (default: build) holds the actrep under test.  Prints each case
# that differs and a summary; the status is 0 only when all agree.
set -e
cd "$(dirname "$0")/.."
records=100000
if [ "$1" = -n ]; then
	records=$2
	shift 2
fi
[ $# -ge 1 ] || {
	echo "usage: bench/actrep-same.sh [-n records] REF [builddir]" >&2
	exit 2
}
ref=$1
build=${2:-build}
[ -x "$build/bin/actrep" ] && [ -x "$build/tools/actday" ] || {
	echo "bench/actrep-same.sh: build first (cmake --build $build)" >&2
	exit 1
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
if [ -x "$ref/bin/actrep" ]; then
	refbin=$(cd "$ref/bin" && pwd)
else
	echo "building the reference actrep from $ref" >&2
	mkdir "$dir/src"
	git archive "$ref" | tar -x -C "$dir/src"
	cmake -S "$dir/src" -B "$dir/refbuild" -DSVADM_WERROR=OFF >/dev/null
	cmake --build "$dir/refbuild" -j "$(nproc)" --target actrep >/dev/null
	refbin=$dir/refbuild/bin
fi
newbin=$(cd "$build/bin" && pwd)
export TZ=UTC LC_ALL=C
"$build/tools/actday" -s 1 -n "$records" -D 20 "$dir/sa"
ln -s sa "$dir/sa.1"   # cpuactrep -P 1 reads sa.1 with the companion sa.l
f=$dir/sa

# The cases, one a line: a name, then the program and its arguments.  Each
# runs once per HZ setting.
qel=-ubdvcwaqmnrpRQFBtIghS#MNTOYUL
cat >"$dir/cases" <<EOF
qel-rate qelactrep $qel -f $f
qel-raw qelactrep -X $qel -f $f
qel-interval qelactrep -Z $qel -f $f
qel-cumulative qelactrep -C $qel -f $f
qel-modes-last-wins qelactrep -X -Z -C -X -udL -f $f
qel-window qelactrep -Z -s 00:05 -e 00:45:30 -i 60 -ubdL# -f $f
actrep-all actrep -A -f $f
actrep-more actrep -S -O -L -j -f $f
actrep-repeats actrep -uudA -f $f
actrep-window actrep -ud -s 00:10 -e 00:40 -i 7.5 -f $f
actrep-restart actrep -uqrL -s 06:00 -e 06:30 -f $f
actrep-edges actrep -bdL -s 00:00:30 -e 00:00:31 -f $f
actrep-record actrep -udL -s 00:20 -e 00:30 -o $dir/rec.CASE -f $f
actrep-badtimes actrep -u -s 10:00 -e 09:00 -f $f
actrep-nofile actrep -u -f $dir/missing
mpactrep-all mpactrep -K 4 -A -S -O -L -f $f
cpuactrep-all cpuactrep -K 4 -P 1 -uIQR -f $f
cpuactrep-j cpuactrep -K 4 -P 1 -j -f $f
EOF

# one BIN TAG CASE HZ: runs one case with HZ as given ("-" for unset) and
# prints a line of its results: status, output and error digests, and the
# recording's digests.
one() {
	bin=$1 tag=$2 name=$3 hz=$4
	line=$(grep "^$name " "$dir/cases")
	set -- $line
	shift
	prog=$1
	shift
	args=$(echo "$*" | sed "s|CASE|$name.$tag.$hz|g")
	if [ "$hz" = - ]; then
		env -u HZ "$bin/$prog" $args >"$dir/o.$name.$tag.$hz" 2>"$dir/e.$name.$tag.$hz" && st=0 || st=$?
	else
		env HZ="${hz#=}" "$bin/$prog" $args >"$dir/o.$name.$tag.$hz" 2>"$dir/e.$name.$tag.$hz" && st=0 || st=$?
	fi
	o=$(sha256sum <"$dir/o.$name.$tag.$hz" | cut -c1-16)
	e=$(sed "s|$bin/||g" "$dir/e.$name.$tag.$hz" | sha256sum | cut -c1-16)
	rm -f "$dir/o.$name.$tag.$hz" "$dir/e.$name.$tag.$hz"
	r=-
	rec=$dir/rec.$name.$tag.$hz
	if [ -e "$rec" ]; then
		r=$(cat "$rec" "$rec.l" | sha256sum | cut -c1-16)
		rm -f "$rec" "$rec.l"
	fi
	echo "$st $o $e $r"
}

# HZ settings: unset, the usual rates, 1, and values that fall back to 100
# (0, letters, empty, a sign).
hzs="- =100 =50 =60 =1000 =1 =0 =abc = =-5"
: >"$dir/list"
for hz in $hzs; do
	while read -r name rest; do
		echo "$name $hz" >>"$dir/list"
	done <"$dir/cases"
done
export dir
# Each case runs under both builds, in parallel across the processors.
run() {
	while read -r name hz; do
		printf '%s %s %s\n' "$name" "$hz" "$(one "$1" "$2" "$name" "$hz")"
	done
}
jobs=$(nproc)
i=0
while [ $i -lt "$jobs" ]; do
	awk -v n="$jobs" -v i="$i" 'NR % n == i' "$dir/list" >"$dir/part$i"
	(run "$refbin" ref <"$dir/part$i" >"$dir/ref$i"; run "$newbin" new <"$dir/part$i" >"$dir/new$i") &
	i=$((i + 1))
done
wait
cat "$dir"/ref[0-9]* | sort >"$dir/ref"
[ -z "$SAME_SHOW" ] || cat "$dir/ref" >&2
cat "$dir"/new[0-9]* | sort >"$dir/new"
cases=$(wc -l <"$dir/list")
if cmp -s "$dir/ref" "$dir/new"; then
	echo "actrep output the same as the reference's in all $cases cases ($records records)"
	exit 0
fi
echo "differences (name, HZ, status, stdout, stderr, recording; reference first):"
diff "$dir/ref" "$dir/new" | grep '^[<>]'
exit 1

#!/bin/sh
# actrep's speed and memory on a large stored file, each workload timed
# side by side with the physical floor it is held to.
#
# Generates a 100,000-record first-form activity file (full 2972-byte
# records, one a second, with 20 SCSI disks busy in every interval besides
# the day's own wd-0, wd-1 and tape, and four kernel locks in the
# companion), then runs each workload and its floor alternately, RUNS
# times each (default 7), both writing to /dev/null:
#
#   workload             floor                                    target
#   actrep -u -f FILE    cat FILE FILE.l                          2x
#   actrep -d -f FILE    cat FILE FILE.l; cat OUT                 3x
#   actrep -L -f FILE    cat FILE FILE.l; cat OUT                 3x
#   actrep -A -f FILE    17 x cat FILE FILE.l; cat OUT            1.5x
#
# OUT is the workload's own output, saved once: the floor reads the input
# as often as actrep must (once per section letter: -A is seventeen
# passes) and writes the same bytes actrep writes.  The ratio shown is the
# median of the pairwise ratios, which holds when the machine's speed
# drifts during the run; the times are medians too.  Peak resident size
# (/usr/bin/time) is the largest of the runs; target under 10 MB for
# every workload.
#
#	bench/actrep.sh [builddir]     (default: build)
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-7}
[ -x "$build/bin/actrep" ] && [ -x "$build/tools/actday" ] || {
	echo "bench/actrep.sh: build first (cmake --build $build)" >&2
	exit 1
}
[ -x /usr/bin/time ] || {
	echo "bench/actrep.sh: needs /usr/bin/time (apt-get install time)" >&2
	exit 1
}
actrep=$(cd "$build/bin" && pwd)/actrep
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
export TZ=UTC
"$build/tools/actday" -s 1 -n 100000 -D 20 "$dir/sa"
size=$(($(stat -c %s "$dir/sa") + $(stat -c %s "$dir/sa.l")))
cat "$dir/sa" "$dir/sa.l" >/dev/null   # into the page cache

now() { date +%s%N; }

# Wall nanoseconds of one run of a shell command, output to /dev/null.
timed() {
	t0=$(now)
	sh -c "$1" >/dev/null
	t1=$(now)
	echo $((t1 - t0))
}

# pair NAME COMMAND FLOOR TARGET: runs the two alternately, then prints
# the medians, the median ratio and the peak resident size of COMMAND.
pair() {
	: >"$dir/times"
	timed "$2" >/dev/null   # warm-up
	i=0
	while [ $i -lt "$runs" ]; do
		a=$(timed "$2")
		b=$(timed "$3")
		echo "$a $b" >>"$dir/times"
		i=$((i + 1))
	done
	rss=0
	i=0
	while [ $i -lt 3 ]; do
		/usr/bin/time -f %M -o "$dir/rss" sh -c "exec $2" >/dev/null
		r=$(cat "$dir/rss")
		[ "$r" -gt "$rss" ] && rss=$r
		i=$((i + 1))
	done
	awk -v name="$1" -v target="$4" -v rss="$rss" '
	function median(v, n,    i, j, t) {
		for (i = 2; i <= n; i++)
			for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
				t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
			}
		return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
	}
	{ a[NR] = $1 / 1e9; b[NR] = $2 / 1e9; r[NR] = $1 / ($2 > 0 ? $2 : 1) }
	END {
		ratio = median(r, NR)
		printf "%-20s %9.3f %9.3f %7.2f %7s %6s %10d %4s\n", name, median(a, NR), median(b, NR),
		    ratio, target "x", ratio <= target ? "yes" : "NO", rss, rss < 10240 ? "yes" : "NO"
	}' "$dir/times"
}

# The floor of a workload: its input read passes times, then its output
# (saved once) read and written.
floor() {
	"$actrep" "$2" -f "$dir/sa" >"$dir/out$2"
	f=
	i=0
	while [ $i -lt "$1" ]; do
		f="${f}cat '$dir/sa' '$dir/sa.l'; "
		i=$((i + 1))
	done
	echo "${f}cat '$dir/out$2'"
}

printf 'input: 100000 records, %d bytes with the companion; %d runs a pair\n' "$size" "$runs"
printf '%-20s %9s %9s %7s %7s %6s %10s %4s\n' workload seconds floor ratio target met "peak KB" "<10M"
pair "actrep -u" "'$actrep' -u -f '$dir/sa'" "cat '$dir/sa' '$dir/sa.l'" 2
for w in -d -L; do
	pair "actrep $w" "'$actrep' $w -f '$dir/sa'" "$(floor 1 $w)" 3
done
pair "actrep -A" "'$actrep' -A -f '$dir/sa'" "$(floor 17 -A)" 1.5
for w in -d -L -A; do
	printf 'actrep %s output: %d bytes\n' "$w" "$(stat -c %s "$dir/out$w")"
done

#!/bin/sh
# actcol's cost as a daily collector: processor time per sample, wake-ups
# between samples, peak memory.
#
# Measured side by side in one run:
#   colbench                  one sample (the /proc reads, parsed, the
#                             record filled) beside just reading the same
#                             files, on the process's CPU clock; target: at
#                             most 2x; and the writes of the daily files
#                             (saDD and one saDD.N per processor, saDD synced)
#   actcol -d 1 N             the whole process, N (default 30) samples a
#                             second apart: processor time a sample, from
#                             /usr/bin/time (10 ms steps over the run)
#   actcol -d 1200            for SECONDS (default 600) after its first
#                             sample, with the kernel's pressure totals
#                             (this machine's /proc) and without them (a
#                             copy of /proc less pressure/): wake-ups, as
#                             the process's voluntary context switches,
#                             between samples and at the samples that fall
#                             in the watch (their writes and syncs);
#                             target: at most 1 a second, none between
#                             samples where the kernel has the totals
#   peak resident memory of every run above; target: under 10 MB
#
#	bench/actcol.sh [builddir]     (default: build)
#	ACTCOL_BENCH_SECONDS=60 bench/actcol.sh     a shorter watch
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${ACTCOL_BENCH_SECONDS:-600}
samples=${ACTCOL_BENCH_SAMPLES:-30}
[ -x "$build/bin/actcol" ] && [ -x "$build/tools/colbench" ] || {
	echo "bench/actcol.sh: build first (cmake --build $build)" >&2
	exit 1
}
[ -x /usr/bin/time ] || {
	echo "bench/actcol.sh: needs /usr/bin/time (apt-get install time)" >&2
	exit 1
}
[ -r /proc/pressure/cpu ] || echo "note: this kernel has no pressure totals; both watches below run without them"
dir=$(mktemp -d)
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
actcol=$(cd "$build/bin" && pwd)/actcol

# A /proc without pressure totals: links to everything else.
mkdir "$dir/proc"
for e in /proc/*; do
	[ "$e" = /proc/pressure ] || ln -s "$e" "$dir/proc/${e#/proc/}"
done

# status field of a process
field() {
	sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" | sed 's/ kB//'
}

# The two watches start first and run while the rest is measured.
# $1: name, $2: the /proc to read
startwatch() {
	mkdir -p "$dir/$1"
	SVADM_ROOT="$dir/$1" ACTCOL_PROC="$2" "$actcol" -d 1200 &
	pids="$pids $!"
	eval "pid_$1=$!"
}
startwatch psi /proc
startwatch nopsi "$dir/proc"
sleep 1   # each has taken its first sample

# Once a second: the wake-ups of a watched collector since the last
# look, counted as "at a sample" when its daily file grew in this second
# or the one before (its writes and syncs), else as "between samples".
# $1: name.  Writes "between at-samples samples peak-RSS-KB" to $dir/$1.out.
watch() {
	eval "p=\$pid_$1"
	w0=$(field "$p" voluntary_ctxt_switches)
	s0=$(cat "$dir/$1"/usr/adm/sa/sa[0-9][0-9] | wc -c)
	between=0 at=0 samples=0 grew=0 i=0
	while [ "$i" -lt "$seconds" ]; do
		sleep 1
		i=$((i + 1))
		w=$(field "$p" voluntary_ctxt_switches)
		s=$(cat "$dir/$1"/usr/adm/sa/sa[0-9][0-9] | wc -c)
		if [ "$s" != "$s0" ]; then
			samples=$((samples + 1)) grew=2
		fi
		if [ "$grew" -gt 0 ]; then
			at=$((at + w - w0)) grew=$((grew - 1))
		else
			between=$((between + w - w0))
		fi
		w0=$w s0=$s
	done
	echo "$between $at $samples $(field "$p" VmHWM)" >"$dir/$1.out"
}
watch psi &
watchers=$!
watch nopsi &
watchers="$watchers $!"

floor=$("$build/tools/colbench" 500 "$dir/colbench")
floor_us=$(echo "$floor" | sed -n 's/^reading the files *\([0-9.]*\) us/\1/p')

# The whole process: N samples a second apart, CPU time and peak memory.
mkdir "$dir/run"
SVADM_ROOT="$dir/run" /usr/bin/time -f '%U %S %M' -o "$dir/time" "$actcol" -d 1 "$samples"
set -- $(cat "$dir/time")
run_us=$(awk "BEGIN { printf \"%.1f\", ($1 + $2) * 1e6 / $samples }")
run_rss=$3
files=$(ls "$dir/run/usr/adm/sa" | grep -c '^sa[0-9][0-9]\(\.[0-9]*\)\?$')

echo "$floor"
printf 'actcol -d 1 %d: %s us of processor time a sample over %d daily files (%.2fx the reading), peak RSS %d KB\n' \
	"$samples" "$run_us" "$files" "$(awk "BEGIN { print $run_us / ($floor_us > 0 ? $floor_us : 1) }")" "$run_rss"
wait $watchers
printf '%-32s %16s %10s %12s %8s\n' "actcol -d 1200, $seconds s" "between samples" "a second" "at samples" "peak RSS"
for w in psi nopsi; do
	set -- $(cat "$dir/$w.out")
	case $w in
	psi) what="with pressure totals" ;;
	*) what="without (looks once a second)" ;;
	esac
	printf '%-32s %16d %10.3f %12s %5d KB\n' "$what" "$1" "$(awk "BEGIN { print $1 / $seconds }")" "$2 ($3)" "$4"
done
echo "(wake-ups: voluntary context switches; at samples: those in the second a sample was written and the next, with the number of samples)"

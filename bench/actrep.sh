#!/bin/sh
# actrep's speed and memory on a large stored file.
#
# Generates a 100,000-record first-form activity file (full 2972-byte
# records, one a second, with 20 SCSI disks busy in every interval besides
# the day's own wd-0, wd-1 and tape) with its companion, then times, side
# by side:
#   actrep -u -f FILE    one pass, one section
#   actrep -d -f FILE    one pass, a line per busy device and interval
#   actrep -A -f FILE    seventeen passes over the file
#   cat FILE FILE.l      just reading the bytes
# Targets: actrep -u within 2x the time of the cat; peak memory flat in
# the file size (under 10 MB).  Each command runs five times; the best
# wall time (shell timing) and the largest peak resident size
# (/usr/bin/time -v) are shown.
#
#	bench/actrep.sh [builddir]     (default: build)
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/bin/actrep" ] && [ -x "$build/tools/actday" ] || {
	echo "bench/actrep.sh: build first (cmake --build $build)" >&2
	exit 1
}
[ -x /usr/bin/time ] || {
	echo "bench/actrep.sh: needs /usr/bin/time (apt-get install time)" >&2
	exit 1
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TZ=UTC
"$build/tools/actday" -s 1 -n 100000 -D 20 "$dir/sa"
size=$(($(stat -c %s "$dir/sa") + $(stat -c %s "$dir/sa.l")))

. bench/measure.sh

cat "$dir/sa" "$dir/sa.l" >/dev/null   # into the page cache
set -- $(measure "cat '$dir/sa' '$dir/sa.l'")
cat_t=$1 cat_rss=$2
set -- $(measure "'$build/bin/actrep' -u -f '$dir/sa'")
u_t=$1 u_rss=$2
set -- $(measure "'$build/bin/actrep' -d -f '$dir/sa'")
d_t=$1 d_rss=$2
set -- $(measure "'$build/bin/actrep' -A -f '$dir/sa'")
a_t=$1 a_rss=$2
# The device lines of the d report's intervals.
devlines=$("$build/bin/actrep" -d -f "$dir/sa" | sed '/^Average/,$d' |
	grep -cE '^.{8} +(wd|fl|Sdsk|Stp|Srom|Swrm|fl5|ct|esdi|ida|Sflp)-?[0-9]')

printf 'input: 100000 records, %d bytes with the companion\n' "$size"
printf '%-24s %10s %12s\n' command seconds "peak RSS KB"
printf '%-24s %10s %12s\n' "cat FILE FILE.l" "$cat_t" "$cat_rss"
printf '%-24s %10s %12s\n' "actrep -u -f FILE" "$u_t" "$u_rss"
printf '%-24s %10s %12s\n' "actrep -d -f FILE" "$d_t" "$d_rss"
printf '%-24s %10s %12s\n' "actrep -A -f FILE" "$a_t" "$a_rss"
awk "BEGIN { printf \"actrep -u / cat: %.2f (target: at most 2)\n\", $u_t / ($cat_t > 0 ? $cat_t : 0.001) }"
awk "BEGIN { printf \"actrep -d / cat: %.2f, %d device lines (%.1f an interval)\n\", $d_t / ($cat_t > 0 ? $cat_t : 0.001), $devlines, $devlines / 99999 }"
[ "$u_rss" -lt 10240 ] && echo "peak RSS under 10 MB: yes" || echo "peak RSS under 10 MB: NO"

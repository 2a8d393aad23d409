#!/bin/sh
# actexport's speed and memory beside actrep's, on a large stored file.
#
# Generates the 100,000-record activity file of bench/actrep.sh (full
# 2972-byte records, one a second, 20 busy SCSI disks besides the day's
# own wd-0, wd-1 and tape) with its companion, then times, side by side:
#   actrep -A -f FILE                seventeen passes, the text report
#   actexport -A -T csv -f FILE      one pass, every value as a CSV row
# Target: actexport within 2x the time of actrep -A; peak memory flat in
# the file size (under 10 MB), for every format.  Each command runs five
# times; the best wall time (shell timing) and the largest peak resident
# size (/usr/bin/time -v) are shown.
#
#	bench/actexport.sh [builddir]     (default: build)
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/bin/actexport" ] && [ -x "$build/tools/actday" ] || {
	echo "bench/actexport.sh: build first (cmake --build $build)" >&2
	exit 1
}
[ -x /usr/bin/time ] || {
	echo "bench/actexport.sh: needs /usr/bin/time (apt-get install time)" >&2
	exit 1
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TZ=UTC
"$build/tools/actday" -s 1 -n 100000 -D 20 "$dir/sa"

. bench/measure.sh

cat "$dir/sa" "$dir/sa.l" >/dev/null   # into the page cache
set -- $(measure "'$build/bin/actrep' -A -f '$dir/sa'")
rep_t=$1 rep_rss=$2
set -- $(measure "'$build/bin/actexport' -A -T csv -f '$dir/sa'")
csv_t=$1 csv_rss=$2
rows=$("$build/bin/actexport" -A -T csv -f "$dir/sa" | wc -l)

printf 'input: 100000 records; the CSV has %d rows\n' "$rows"
printf '%-34s %10s %12s\n' command seconds "peak RSS KB"
printf '%-34s %10s %12s\n' "actrep -A -f FILE" "$rep_t" "$rep_rss"
printf '%-34s %10s %12s\n' "actexport -A -T csv -f FILE" "$csv_t" "$csv_rss"
maxrss=$csv_rss
for f in json openmetrics textfile svg; do
	/usr/bin/time -v -o "$dir/time" "$build/bin/actexport" -A -T $f -f "$dir/sa" >/dev/null
	r=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time")
	printf '%-34s %10s %12s\n' "actexport -A -T $f -f FILE" "" "$r"
	[ "$r" -gt "$maxrss" ] && maxrss=$r
done
awk "BEGIN { printf \"actexport -A -T csv / actrep -A: %.2f (target: at most 2)\n\", $csv_t / ($rep_t > 0 ? $rep_t : 0.001) }"
[ "$maxrss" -lt 10240 ] && echo "peak RSS under 10 MB in every format: yes" || echo "peak RSS under 10 MB in every format: NO"

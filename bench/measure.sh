# Sourced by the benchmarks: measure CMD prints the best-of-five wall
# seconds (shell timing) and the largest peak resident kilobytes
# (/usr/bin/time -v) of a command; $dir is the benchmark's scratch
# directory.
measure() {
	best= rss=0
	for i in 1 2 3 4 5; do
		start=$(date +%s.%N)
		sh -c "$1" >/dev/null
		end=$(date +%s.%N)
		e=$(awk "BEGIN { printf \"%.3f\", $end - $start }")
		if [ -z "$best" ] || awk "BEGIN { exit !($e < $best) }"; then best=$e; fi
		/usr/bin/time -v -o "$dir/time" sh -c "$1" >/dev/null
		r=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time")
		[ "$r" -gt "$rss" ] && rss=$r
	done
	echo "$best $rss"
}

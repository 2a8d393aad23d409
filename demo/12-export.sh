#!/bin/sh
# actexport over the same day of activity: the head of its CSV, the day
# plotted as SVG and rendered to a PNG in the demo's tree, and the
# textfile the Prometheus node exporter would serve.
set -e
sa=/usr/adm/sa
bin=$SVADM_DEMO_BIN
cd "$SVADM_ROOT"

echo
echo "\$ actexport -ud -f .$sa/sa05 | head -12"
"$bin/actexport" -ud -f .$sa/sa05 | head -12

echo
echo "\$ actexport -T svg -ucdq -o day.svg -f .$sa/sa05"
"$bin/actexport" -T svg -ucdq -o day.svg -f .$sa/sa05
if command -v rsvg-convert >/dev/null; then
	echo "\$ rsvg-convert -o day.png day.svg"
	rsvg-convert -o day.png day.svg
	echo "The day's plot: $SVADM_ROOT/day.png (and $SVADM_ROOT/day.svg)"
else
	echo "The day's plot: $SVADM_ROOT/day.svg (rsvg-convert, from librsvg2-bin, would render it to PNG)"
fi

echo
echo "\$ actexport -T textfile -uq -o textfile/svadm.prom -f .$sa/sa05; cat textfile/svadm.prom"
mkdir -p textfile
"$bin/actexport" -T textfile -uq -o textfile/svadm.prom -f .$sa/sa05
cat textfile/svadm.prom

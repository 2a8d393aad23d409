#!/bin/sh
# DOS files: a Unix text file copied onto the demo floppy of 20-dos.sh
# (its LF line ends become CR LF and a Ctrl-Z ends it), typed, and
# copied off again unchanged.
set -e
cd "$SVADM_ROOT"
printf 'Dear reader,\nthis letter went onto a DOS disk\nand came back.\n' >letter.txt
mkdir -p back

echo "== DOS files: flpcopy, flptype =="
for cmd in "flpcopy letter.txt a:docs" "flpview a:docs/letter.txt" "flptype a:docs/letter.txt" \
	"flpcopy -v a:docs/*.txt back"; do
	echo "\$ $cmd"
	set -f
	"$SVADM_DEMO_BIN"/$cmd 2>&1 || echo "(exit status $?)"
	set +f
done
echo "\$ flptype -r a:docs/letter.txt | od -c | head -2"
"$SVADM_DEMO_BIN"/flptype -r a:docs/letter.txt | od -c | head -2
echo "\$ cmp letter.txt back/letter.txt && echo same"
cmp letter.txt back/letter.txt && echo same

// The bash completion of the activity and DOS commands, as bash-completion
// runs it: the line is split into words the way readline splits it, the
// command's completion function is called, and what it offers is compared
// (in any order) with what a user must see.  The DOS commands' names come
// from a disk image through the built flpview.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "image.h"
#include "run.h"
#include "tree.h"

namespace {

// Splits its first argument into COMP_WORDS as readline does (blanks part
// words, and a ':' is a word of its own), calls the completion function
// of the command word and prints COMPREPLY, one a line, and every compopt
// call as "compopt ARGS".
const char driver[] = R"(
source /usr/share/bash-completion/bash_completion
source "$COMPLETION"
compopt() { local IFS=" "; compopts+=("compopt $*"); }
line=$1
words=()
read -ra parts <<<"$line"
for p in "${parts[@]}"; do
	while [[ $p == *:* ]]; do
		[[ -n ${p%%:*} ]] && words+=("${p%%:*}")
		words+=(:)
		p=${p#*:}
	done
	[[ -n $p ]] && words+=("$p")
done
[[ $line == *" " ]] && words+=("")
COMP_WORDS=("${words[@]}")
COMP_CWORD=$((${#words[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
fn=$(complete -p "${words[0]##*/}")
fn=${fn#*-F }
fn=${fn%% *}
compopts=()
"$fn" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}" "${compopts[@]}"
)";

class Completion {
public:
	Completion()
	{
		t.write("driver.sh", driver);
		t.mkdir("tmp");
		t.mkdir("cwd/sub");
		t.write("cwd/disk.img", "");
		dosimg::Image img(dosimg::floppy(1440));
		img.file(0, "README.TXT", "read me\r\n");
		img.file(0, "READ.ME", "");
		img.file(0, "HIDDEN.SYS", "", 0x22);
		unsigned docs = img.mkdir(0, "DOCS");
		img.file(docs, "NOTES.TXT", "notes\r\n");
		img.save(t.path("floppy.img"));
		t.write("etc/default/msdos", "A=" + t.path("floppy.img") + "\nB=" + t.path("none.img") + "\n");
	}

	// What completing line offers, sorted; the command word is taken
	// from build/bin.
	std::vector<std::string> offers(const std::string& file, const std::string& line)
	{
		svtest::RunOptions o;
		o.env = {{"COMPLETION", SVADM_DIST "/completion/" + file}, {"SVADM_ROOT", t.root()}};
		o.cwd = t.path("cwd");
		svtest::RunResult r =
		    svtest::run("/bin/bash", {"--norc", "--noprofile", t.path("driver.sh"), svtest::bin("") + line}, o);
		EXPECT_EQ(r.err, "") << line;
		EXPECT_EQ(r.status, 0) << line;
		std::vector<std::string> v;
		std::istringstream in(r.out);
		for (std::string l; std::getline(in, l);)
			if (!l.empty())
				v.push_back(l);
		std::sort(v.begin(), v.end());
		return v;
	}

	svtest::TempTree t;
};

struct Case {
	std::string line;
	std::vector<std::string> want;
};

void expect(Completion& c, const std::string& file, const std::vector<Case>& cases)
{
	for (Case k : cases) {
		std::sort(k.want.begin(), k.want.end());
		EXPECT_EQ(c.offers(file, k.line), k.want) << k.line;
	}
}

// "A" and this machine's processor numbers, then more.
std::vector<std::string> cpus(std::vector<std::string> more = {})
{
	more.push_back("A");
	for (long i = 1; i <= sysconf(_SC_NPROCESSORS_ONLN); ++i)
		more.push_back(std::to_string(i));
	return more;
}

}  // namespace

TEST(Completion, DosNamesOnTheDisk)
{
	Completion c;
	const std::vector<std::string> none;
	expect(c, "flpcopy",
	       {
		       // Names on the disk after "a:", in the case typed; the hidden
		       // file is not offered, as flpview does not show it.
		       {"flptype a:rea", {"readme.txt", "read.me"}},
		       {"flptype a:REA", {"README.TXT", "READ.ME"}},
		       {"flptype a:", {"README.TXT", "READ.ME", "DOCS/"}},
		       {"flpcopy a:read.m", {"read.me"}},
		       {"flperase a:h", none},
		       // A folder is the start of a path; its names follow.
		       {"flptype a:do", {"docs/", "compopt -o nospace"}},
		       {"flptype a:docs/", {"docs/notes.txt"}},
		       {"flpview a:DOCS/N", {"DOCS/NOTES.TXT"}},
		       {"flptype a:docs/x", none},
		       // Wildcards, and a disk that is not there, offer nothing.
		       {"flptype a:*.t", none},
		       {"flplist b:", none},
		       // Drive letters of the defaults file and the files here.
		       {"flplist ", {"a:", "b:", "disk.img", "sub/"}},
		       {"flpcopy a", {"a:", "compopt -o nospace"}},
		       {"flpinit a", {"a:"}},
		       {"flpcopy disk.img su", {"sub/", "compopt -o nospace"}},
		       // Options.
		       {"flpcopy -", {"-r", "-m", "-v"}},
		       {"flptype -", {"-r", "-m"}},
		       {"flpinit -", {"-f", "-q", "-v", "-2"}},
		       {"flpnewfold -", none},
	       });
}

TEST(Completion, ActivityLettersAndArguments)
{
	Completion c;
	const std::vector<std::string> none;
	const std::vector<std::string> files{"compopt -o filenames", "disk.img", "sub"};
	expect(c, "actrep",
	       {
		       {"cpuactrep -", {"-u", "-j", "-I", "-Q", "-A", "-R", "-s", "-e", "-i", "-f", "-P", "-K"}},
		       // A group grows by the letters it lacks.
		       {"cpuactrep -uj", {"-uj", "-ujI", "-ujQ", "-ujA", "-ujR", "-ujs", "-uje", "-uji", "-ujf", "-ujP", "-ujK"}},
		       {"mpactrep -ubdnycwaqvmprRQBgIFhAtSOL",
	                {"-ubdnycwaqvmprRQBgIFhAtSOL", "-ubdnycwaqvmprRQBgIFhAtSOLo", "-ubdnycwaqvmprRQBgIFhAtSOLs",
	                 "-ubdnycwaqvmprRQBgIFhAtSOLe", "-ubdnycwaqvmprRQBgIFhAtSOLi", "-ubdnycwaqvmprRQBgIFhAtSOLf",
	                 "-ubdnycwaqvmprRQBgIFhAtSOLK"}},
		       // A letter that takes an argument has the rest of the group.
		       {"actrep -uo", none},
		       // Arguments: files for -f and -o, processors for -P, nothing
		       // to offer for times and counts.
		       {"actrep -f ", files},
		       {"actrep -uo ", files},
		       {"actrep -fu ", none},
		       {"actrep -P ", cpus()},
		       {"actrep -s ", none},
		       {"actrep -K ", none},
		       {"actrep 5 ", none},
		       // qelactrep's own letters.
		       {"qelactrep -ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZX",
	                {"-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZX", "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXC",
	                 "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXo", "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXs",
	                 "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXe", "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXi",
	                 "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXf", "-ubdnycwaqvmprRQBgIFhAtS#OTMNLYUZXK"}},
		       {"actrep -C", none},
		       // actexport: actrep's letters, and its formats after -T.
		       {"actexport -T ", {"csv", "json", "openmetrics", "textfile", "svg"}},
		       {"actexport -uT o", {"openmetrics"}},
		       {"actexport -o ", files},
		       {"actexport -X", none},
		       {"actcol -", {"-d"}},
		       {"actcol 5 3 ", cpus()},
		       {"actcol 5 3 A ", files},
		       {"actcol -d 5 ", none},
	       });
}

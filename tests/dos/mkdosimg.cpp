// Makes DOS disk images from the test fixture code, for the demo and for
// the fuzz target's seed corpus.
//   mkdosimg demo FILE     a 1.44 MB floppy with a label, files and folders
//   mkdosimg files FILE    the demo's files put on the disk image FILE
//   mkdosimg corpus DIR    small images of every layout the library reads
#include <cstdio>
#include <string>

#include "image.h"

using namespace dosimg;

namespace {

// The demo's files, in the root and in its folder DOCS (made when the
// disk has none).
void demofiles(Image& img)
{
	img.file(0, "README.TXT", "Sample disk for the svadm demo.\r\nIt holds a few files.\r\n\x1a",
	         0x20, Stamp{1994, 3, 12, 9, 41, 10});
	img.file(0, "IO.SYS", std::string(1500, 'x'), 0x07, Stamp{1993, 5, 31, 6, 0, 0});
	unsigned docs = 0;
	for (const Entry& e : img.list(0))
		if (e.name == name11("DOCS") && e.attr & 0x10)
			docs = e.cluster;
	if (!docs)
		docs = img.mkdir(0, "DOCS", Stamp{1994, 3, 12, 0, 5, 0});
	img.file(docs, "LETTER.DOC", std::string(2345, 'l'), 0x20, Stamp{1994, 3, 14, 12, 30, 0});
	img.file(docs, "NOTES.TXT", "one\r\ntwo\r\n", 0x20, Stamp{1994, 4, 1, 17, 2, 0});
	img.file(0, "AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $P$G\r\n", 0x20, Stamp{1993, 11, 2, 23, 59, 58});
	img.file(0, "GAME.EXE", std::string(40000, '\x90'), 0x20, Stamp{2001, 8, 20, 13, 5, 0});
}

void demo(const std::string& path)
{
	Image img(floppy(1440));
	img.label("SVADM DEMO");
	demofiles(img);
	img.save(path);
}

// Puts the demo's files on a disk that exists.
void files(const std::string& path)
{
	Image img = Image::load(path);
	demofiles(img);
	img.save(path);
}

Layout tiny(unsigned total, unsigned spc, unsigned fat, unsigned root)
{
	Layout l;
	l.totalsectors = total;
	l.clustersectors = spc;
	l.fatsectors = fat;
	l.rootentries = root;
	l.media = 0xF8;
	l.ebpb = false;
	return l;
}

void populate(Image& img)
{
	img.label("SEED");
	img.file(0, "A.TXT", "text\r\nlines\r\n\x1a");
	img.file(0, "B.BIN", std::string("\x00\x01\x02\xff", 4) + std::string(700, 'b'), 0x21);
	unsigned d = img.mkdir(0, "SUB");
	img.file(d, "C.C", "int main;\n");
	unsigned e = img.mkdir(d, "DEEP");
	img.file(e, "D", "d");
	img.slot(0, 2)[0] = 0xE5;
}

void corpus(const std::string& dir)
{
	{
		Image img(tiny(64, 1, 1, 16));
		populate(img);
		img.save(dir + "/fat12-small");
	}
	{
		Image img(tiny(80, 2, 1, 32));
		populate(img);
		// A chain that runs into itself.
		unsigned c = img.file(0, "LOOP.DAT", std::string(3000, 'z'));
		img.setfat(c + 1, c);
		img.save(dir + "/fat12-cycle");
	}
	{
		Image img(tiny(4200, 1, 17, 16));
		populate(img);
		img.bytes().resize(static_cast<size_t>(img.datastart() + 16) * 512);
		img.save(dir + "/fat16-cut");
	}
	{
		// Long names, parts that belong to no entry, and directories
		// that lead back to the root and to themselves.
		Image img(tiny(96, 1, 1, 32));
		populate(img);
		img.longfile(0, "A long name for a file.txt", "ALONGN~1.TXT", "long\r\n");
		unsigned d = img.longdir(0, "A folder with a long name", "AFOLDE~1");
		img.longfile(d, "Inside the folder.txt", "INSIDE~1.TXT", "in");
		unsigned gone = img.putlong(d, "An entry that is gone", Entry{name11("GONE"), 0x20, 0, 0, 0, 0});
		img.slot(d, gone)[0] = 0xE5;
		img.put(0, Entry{name11("UP"), 0x10, 0, 0, 0, 0});
		img.put(d, Entry{name11("SELF"), 0x10, 0, 0, d, 0});
		img.save(dir + "/fat12-longnames");
	}
	{
		// No parameter block: the first FAT byte names a 360 KB disk.
		Layout l = floppy(360);
		l.bpb = false;
		Image img(l);
		img.file(0, "X.TXT", "x\r\n");
		img.bytes().resize(static_cast<size_t>(img.datastart() + 4) * 512);
		img.save(dir + "/nobpb-360");
	}
}

}  // namespace

int main(int argc, char** argv)
{
	std::string what = argc == 3 ? argv[1] : "";
	try {
		if (what == "demo")
			demo(argv[2]);
		else if (what == "files")
			files(argv[2]);
		else if (what == "corpus")
			corpus(argv[2]);
		else {
			std::fprintf(stderr, "usage: mkdosimg demo FILE | files FILE | corpus DIR\n");
			return 2;
		}
	} catch (const std::exception& e) {
		std::fprintf(stderr, "mkdosimg: %s\n", e.what());
		return 1;
	}
	return 0;
}

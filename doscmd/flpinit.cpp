// flpinit: format a floppy disk (or a disk image) for DOS.
//
// The outside formatter "format" formats the medium; then flpinit writes
// an empty DOS file system of its own: an empty root directory (with -v,
// holding a volume label), both FAT copies, and last the boot sector with
// its parameter block and boot program, so that a disk cut short is
// never taken for a DOS disk.  The layout comes from the format table,
// whose row the device names: a Linux floppy node by its minor number, a
// disk image by its size.  The device is seized, as by every DOS
// command, from before the format to the end.
//
// flpinit keeps the privileges it was started with (it formats devices
// an ordinary user may not write), so it runs "format" by the absolute
// path it was built with (under SVADM_ROOT when that is set, which a
// set-id run ignores), never through a search, and a set-id run gives
// "format" a fixed search path for what that starts in turn.  It opens
// the device once, as the very node it examined, and hands "format" that
// descriptor, never a name.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bootcode.h"
#include "bytes.h"
#include "direntry.h"
#include "io.h"
#include "mnttab.h"
#include "node.h"
#include "operand.h"
#include "root.h"
#include "seize.h"
#include "volume.h"

using namespace dos;

namespace {

// One medium.  Every row has 512-byte sectors, one reserved sector, two
// FAT copies and no hidden sectors.  Where two rows share a key, the
// first has one sector per cluster and the second two (taken with -2).
struct formatrow {
	uint8_t key;
	unsigned totalsectors;
	unsigned sectorspertrack;
	unsigned heads;
	uint8_t media;
	unsigned clustersectors;
	unsigned rootentries;
	unsigned fatsectors;
};

constexpr uint8_t ENDKEY = 0xFF;

constexpr std::array<formatrow, 11> formattable{{
	{0x0C, 640, 8, 2, 0xFF, 2, 112, 1},    // 320 KB
	{0x08, 320, 8, 1, 0xFE, 1, 64, 1},     // 160 KB
	{0x04, 720, 9, 2, 0xFD, 2, 112, 2},    // 360 KB
	{0x00, 360, 9, 1, 0xFC, 1, 64, 2},     // 180 KB
	{0x34, 2400, 15, 2, 0xF9, 1, 224, 7},  // 1200 KB
	{0x34, 2400, 15, 2, 0xF9, 2, 224, 4},
	{0x24, 1440, 9, 2, 0xF9, 1, 112, 5},   // 720 KB
	{0x24, 1440, 9, 2, 0xF9, 2, 112, 3},
	{0x3C, 2880, 18, 2, 0xF0, 1, 224, 9},  // 1440 KB
	{0x3C, 2880, 18, 2, 0xF0, 2, 224, 5},
	{ENDKEY, 0, 0, 0, 0, 0, 0, 0},
}};

// Options.
bool twoclusters = false;  // -2
bool nowait = false;       // -f
bool quiet = false;        // -q
bool withlabel = false;    // -v

// The format table's key for the medium of the node st describes, or
// nothing when it is no medium the table knows.  Linux's floppy driver
// numbers its nodes drive + 4 x type (drives 4 to 7 with 128 added);
// its types map to the table's media.  A regular file is a disk image,
// whose size names the medium.
std::optional<uint8_t> mediakey(const struct stat& st)
{
	if (S_ISREG(st.st_mode)) {
		for (const formatrow& r : formattable)
			if (r.key != ENDKEY && static_cast<off_t>(r.totalsectors) * SECTOR == st.st_size)
				return r.key;
		return std::nullopt;
	}
	if (!svadm::isfloppy(st))
		return std::nullopt;
	switch (minor(st.st_rdev) >> 2 & 0x1F) {
	case 0:  // the drive's own node: the driver detects the medium
	case 7:
		return 0x3C;  // 1440 KB
	case 1:
	case 3:
	case 5:
		return 0x04;  // 360 KB
	case 2:
		return 0x34;  // 1200 KB
	case 4:
	case 6:
		return 0x24;  // 720 KB
	default:
		return std::nullopt;
	}
}

// The row for the device, by its key and -2.
const formatrow& chooserow(const struct stat& st)
{
	std::optional<uint8_t> key = mediakey(st);
	size_t i = 0;
	while (key && formattable[i].key != ENDKEY && formattable[i].key != *key)
		++i;
	if (!key || formattable[i].key == ENDKEY)
		errmsg("Incorrect media type", 1);
	if (twoclusters && formattable[i].clustersectors != 2) {
		if (formattable[i + 1].key != *key)
			errmsg("Cannot choose -2 with 48ss disks", 1);
		++i;
	}
	return formattable[i];
}

// The raw node's checks.  A Linux floppy node is its own raw node and a
// disk image is formatted as it is, so the raw name is the device's own;
// it must still be there.
void checkraw(const std::string& device)
{
	struct stat st;
	if (!svadm::fileid(device.c_str(), st))
		errmsgf(1, "Cannot stat %s ... errno: %d", device.c_str(), errno);
}

// Fills the volume's geometry from the row and sizes its buffers.
void setgeometry(const formatrow& r)
{
	vol.fatsectors = r.fatsectors;
	vol.clustersectors = r.clustersectors;
	vol.totalsectors = r.totalsectors;
	vol.media = r.media;
	vol.hasbpb = true;
	vol.fatstart = 1;
	vol.rootsectors = r.rootentries * 32 / SECTOR;
	// Every row of the table is a sound layout.
	(void)setlayout();
	if (!allocbuffers())
		errmsg("No memory for buffers", 1);
}

// True when the program runs with privileges it was given by its file
// (set-user-ID, set-group-ID or capabilities).
bool privileged()
{
	return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

// A set-id run formats a disk image (which needs no privileges) as the
// user who started it, and only one that user may write.
void asthecaller(const std::string& device)
{
	if (access(device.c_str(), W_OK) < 0)
		errmsgf(1, "Can't open %s", device.c_str());
	gid_t g = getgid();
	uid_t u = getuid();
	if (setresgid(g, g, g) < 0 || setresuid(u, u, u) < 0)
		errmsg("can't give up set-id privileges", 1);
}

// True when now describes the file that was examined as then: the same
// device node, or the same image at the same size.
bool samefile(const struct stat& then, const struct stat& now)
{
	if ((then.st_mode & S_IFMT) != (now.st_mode & S_IFMT))
		return false;
	if (S_ISREG(then.st_mode))
		return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size;
	return then.st_rdev == now.st_rdev;
}

// Opens the device held by node (the file examined at the start, whose
// row was chosen and for whose sake a set-id run kept its privileges)
// for the format and the writes after it.  The open goes through the
// descriptor, not the name, so a name pointed elsewhere meanwhile opens
// nothing else; what it gives is checked all the same.
void opendevice(int node, const std::string& device, const struct stat& examined)
{
	vol.diskfd.reset(svadm::reopen(node, O_RDWR | O_SYNC));
	struct stat now;
	if (vol.diskfd && (!svadm::fileid(vol.diskfd.get(), now) || !samefile(examined, now)))
		vol.diskfd.reset();
	if (!vol.diskfd)
		errmsgf(1, "Can't open %s", device.c_str());
	vol.node = now;
}

// Has "format" format the medium on the open descriptor, which it is
// handed as /dev/fd/N so that it never opens a name of its own; returns
// when it succeeded.
void lowformat(int fd)
{
	std::string handed = "/dev/fd/" + std::to_string(fd);
	std::string formatter = svadm::rootpath(SVADM_FORMAT);
	// The child must not print again what the parent has buffered.
	std::fflush(stdout);
	pid_t pid = fork();
	if (pid < 0)
		errmsg("Cannot fork from process", 1);
	if (pid == 0) {
		// A set-id run takes no program from the caller's search path.
		if (privileged())
			setenv("PATH", "/bin:/usr/bin:/sbin:/usr/sbin", 1);
		// The one descriptor the formatter inherits.
		if (fcntl(fd, F_SETFD, 0) < 0)
			_exit(1);
		execl(formatter.c_str(), "format", "-q", "-f", handed.c_str(), static_cast<char*>(nullptr));
		std::fprintf(stderr, "%s: %s\n", progname, "Cannot exec format");
		_exit(1);
	}
	if (!quiet) {
		std::fputs("\nFormatting...", stdout);
		std::fflush(stdout);
	}
	int status;
	pid_t got;
	while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
	}
	if (got < 0)
		errmsg("Cannot exec format", 1);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		errmsg("Error formatting drive", 1);
}

// The boot sector of the row.
std::array<uint8_t, SECTOR> bootsector(const formatrow& r)
{
	std::array<uint8_t, SECTOR> b{};
	std::span<uint8_t> s(b);
	b[0] = 0xEB;  // jmp short 0x28
	b[1] = bootcode::CODEAT - 2;
	b[2] = 0x90;  // nop
	std::memcpy(&b[3], "QEL BOOT", 8);
	svadm::putle16(s, 11, SECTOR);
	b[13] = static_cast<uint8_t>(r.clustersectors);
	svadm::putle16(s, 14, 1);  // reserved sectors
	b[16] = 2;                 // FAT copies
	svadm::putle16(s, 17, static_cast<uint16_t>(r.rootentries));
	svadm::putle16(s, 19, static_cast<uint16_t>(r.totalsectors));
	b[21] = r.media;
	svadm::putle16(s, 22, static_cast<uint16_t>(r.fatsectors));
	svadm::putle16(s, 24, static_cast<uint16_t>(r.sectorspertrack));
	svadm::putle16(s, 26, static_cast<uint16_t>(r.heads));
	svadm::putle16(s, 28, 0);  // hidden sectors
	std::copy(bootcode::code.begin(), bootcode::code.end(), b.begin() + bootcode::CODEAT);
	std::copy(bootcode::message.begin(), bootcode::message.end(), b.begin() + bootcode::MESSAGEAT);
	std::copy(bootcode::ident.begin(), bootcode::ident.end(), b.begin() + bootcode::IDENTAT);
	return b;
}

// Both FAT copies: free but for entries 0 and 1.
bool newfat()
{
	std::span<uint8_t> fat = vol.fatbuf.span();
	std::fill(fat.begin(), fat.end(), 0);
	setfat(0, 0xF00 | vol.media);
	setfat(1, 0xFFF);
	return writefat();
}

// Reads one line of at most 79 characters from standard input and drops
// the rest of a longer one.  Returns nothing at the end of input.
std::optional<std::string> readline()
{
	char buf[80];
	if (!std::fgets(buf, sizeof buf, stdin))
		return std::nullopt;
	std::string line = buf;
	if (!line.empty() && line.back() == '\n') {
		line.pop_back();
	} else {
		int c;
		while ((c = std::getchar()) != EOF && c != '\n') {
		}
	}
	return line;
}

// Asks for the volume label and returns its entry, stamped now; nothing
// for no label.
std::optional<dos_dirent> asklabel()
{
	std::fputs("Volume label (11 characters, <Return> for none)? ", stdout);
	std::fflush(stdout);
	std::optional<std::string> answer = readline();
	if (!answer || answer->empty())
		return std::nullopt;

	time_t now = time(nullptr);
	dos_dirent e;
	makeentry(e, "", ATTR_LABEL | ATTR_ARCHIVE, now, 0, 0);
	for (size_t i = 0; i < 11 && i < answer->size(); ++i)
		e.bytes[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>((*answer)[i])));

	char when[128];
	struct tm tm = {};
	localtime_r(&now, &tm);
	if (std::strftime(when, sizeof when, "%c\n", &tm) > 0)
		std::fputs(when, stdout);
	return e;
}

// Clears the first byte of every root entry (what the low-level format
// left in the other bytes stays) and puts the label, if any, in the
// first, in one read and one write.  Returns false after a failed read
// or write.
bool newroot(const std::optional<dos_dirent>& label)
{
	std::vector<uint8_t> root(static_cast<size_t>(vol.rootsectors) * SECTOR);
	if (!readsectors(vol.rootstart, vol.rootsectors, root))
		return false;
	for (size_t at = 0; at < root.size(); at += DIRENT)
		root[at] = 0;
	if (label)
		std::copy(label->bytes.begin(), label->bytes.end(), root.begin());
	return writesectors(vol.rootstart, vol.rootsectors, root);
}

// Writes the empty file system and prints the summary.  The root and the
// FATs go first and the boot sector last, with termination signals held
// back from the first write to the last: until the boot sector is there
// the disk holds what the low-level format left in it, which no command
// takes for a DOS disk.  Returns false when one of the writes failed
// (reported).
bool writedos(const formatrow& r)
{
	std::optional<dos_dirent> label;
	if (withlabel)
		label = asklabel();
	holdsigs();
	const char* failed = nullptr;
	if (!newroot(label))
		failed = "\nError writing directory to disk\n";
	else if (!newfat())
		failed = "\nError writing FAT to disk\n";
	else if (!writesector(0, bootsector(r)))
		failed = "\nError writing boot sector\n";
	relsigs();
	if (failed) {
		std::fputs(failed, stderr);
		return false;
	}
	if (!quiet) {
		long cluster = static_cast<long>(vol.clustersectors) * SECTOR;
		std::printf("  %8ld bytes total disk space\n", static_cast<long>(vol.maxcluster - 1) * cluster);
		std::printf("  %8ld bytes available on disk\n\n", static_cast<long>(countfree()) * cluster);
	}
	return true;
}

// Takes the device for this process, as every DOS command does, for the
// whole of the format: no other command may read or write it meanwhile.
// The lock goes by the node (or image file) alone, which node holds
// without opening the device itself.
void seizedevice(int node, const std::string& device)
{
	if (!seize(node))
		errmsgf(1, "can't seize %s", device.c_str());
}

// Takes the options and the device from the command line (options may
// stand anywhere; of two devices the first is used).  Returns the device,
// or nothing when none was given.
std::optional<std::string> parseargs(int argc, char** argv)
{
	std::optional<std::string> device;
	int devices = 0;
	for (int i = 1; i < argc; ++i) {
		if (argv[i][0] == '-') {
			for (const char* c = argv[i] + 1; *c; ++c) {
				switch (*c) {
				case '2': twoclusters = true; break;
				case 'f': nowait = true; break;
				case 'q': quiet = true; break;
				case 'v': withlabel = true; break;
				default: errmsgf(1, "Unknown option \"%c\"", *c);
				}
			}
			continue;
		}
		dos_pair p = parsearg(argv[i]);
		if (++devices == 3)
			errmsg("Too few arguments", 1);
		if (devices == 1)
			device = p.device;
	}
	return device;
}

}  // namespace

int main(int argc, char** argv)
{
	svadm::rootinit();
	progname = lastpart(argv[0]);

	std::optional<std::string> arg = parseargs(argc, argv);
	if (!arg) {
		std::fprintf(stderr, "Usage: %s [-fqv2] device\n", progname);
		return 1;
	}
	const std::string& device = *arg;
	refusemounted(device);

	// The name is looked at once: the node it leads to now is held, and
	// judged, locked and opened as that node, wherever the name leads
	// later.
	struct stat st;
	svadm::UniqueFd node = svadm::holdpath(device.c_str(), st);
	if (!node)
		errmsgf(1, "Cannot stat %s ... errno: %d", device.c_str(), errno);
	if (privileged() && S_ISREG(st.st_mode))
		asthecaller(device);
	const formatrow& row = chooserow(st);
	checkraw(device);
	setgeometry(row);
	seizedevice(node.get(), device);

	if (!nowait) {
		std::printf("\nInsert new diskette for %s\n", device.c_str());
		std::fputs("and press <Return> when ready\n", stdout);
		std::fflush(stdout);
		(void)std::getchar();
	}
	// Opened once, after the diskette is in, through the node held since
	// the start: the formatter and the writes below work on this
	// descriptor alone.
	opendevice(node.get(), device, st);
	lowformat(vol.diskfd.get());
	if (!quiet)
		std::fputs("Format complete \n\n", stdout);

	// A disk left without its file system is no success.
	int status = writedos(row) ? 0 : 1;
	release(node.get());
	freebuffers();
	if (close(vol.diskfd.release()) < 0) {
		std::perror("close");
		status = 1;
	}
	return status | svadm::closestdout(progname);
}

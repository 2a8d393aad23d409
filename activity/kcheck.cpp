#include "io.h"
#include "kcheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "bytes.h"
#include "fd.h"
#include "root.h"

namespace actrep {

namespace {

constexpr const char* BOOTREC = "/etc/ps/booted.system";
constexpr int LEVEL_PARSE = 10;
constexpr int LEVEL_UTSNAME = 30;
constexpr int LEVEL_INODE = 40;

constexpr size_t BOOTDATA_SIZE = 32;

// Parses one number of a check's value at pos, blanks around it skipped:
// decimal, octal with a leading 0, or hexadecimal after 0x.  Returns the
// number and moves pos past it, or nothing when no number is there or it
// is larger than max.
std::optional<uint64_t> parsenum(std::string_view s, size_t& pos, uint64_t max)
{
	auto skipblanks = [&] {
		while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
			pos++;
	};
	skipblanks();
	unsigned base = 10;
	if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
		base = 16;
		pos += 2;
	} else if (pos < s.size() && s[pos] == '0') {
		base = 8;
	}
	uint64_t v = 0;
	size_t digits = 0;
	for (; pos < s.size(); pos++, digits++) {
		char c = s[pos];
		unsigned d;
		if (c >= '0' && c <= '9')
			d = static_cast<unsigned>(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = static_cast<unsigned>(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = static_cast<unsigned>(c - 'A' + 10);
		else
			break;
		if (d >= base)
			break;
		if (v > (max - d) / base)
			return std::nullopt;
		v = v * base + d;
	}
	if (digits == 0)
		return std::nullopt;
	skipblanks();
	return v;
}

}  // namespace

bool livesysident(SysIdent& id)
{
	struct utsname u;
	if (uname(&u) < 0)
		return false;
	id.fill(0);
	const char* fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine, u.domainname};
	size_t off = 0;
	for (const char* f : fields) {
		size_t n = strnlen(f, 13);
		std::memcpy(id.data() + off, f, n);
		off += 14;
	}
	return true;
}

KernelCheck::KernelCheck() : bootrec_(svadm::rootpath(BOOTREC)) {}

void KernelCheck::setbootrec(std::optional<std::string> path)
{
	bootrec_ = path ? *path : svadm::rootpath(BOOTREC);
}

const std::array<KernelCheck::Entry, 2>& KernelCheck::table()
{
	static const std::array<Entry, 2> checks{{
		{"QELUTSNAME", &KernelCheck::qelutsname},
		{"INODE", &KernelCheck::inode},
	}};
	return checks;
}

std::optional<std::string> KernelCheck::kernelname() const
{
	if (kernel_.empty())
		return std::nullopt;
	return kernel_;
}

int KernelCheck::run(const char* check, int level)
{
	kernel_.clear();
	if (!rec_.open(bootrec_))
		return KC_NORECORD;
	auto kernel = rec_.read("KERNEL=");
	if (!kernel) {
		rec_.close();
		return KC_NOKERNEL;
	}
	// The whole value is kept: a kernel path cut to fit a buffer would
	// name some other file.
	kernel_ = *kernel;

	int result = KC_PASSED;
	int passed = 0, missing = 0;
	if (check == nullptr) {
		for (const Entry& e : table()) {
			int r = runone(e, level);
			if (r == KC_PASSED) {
				passed++;
			} else if (r == KC_NOCHECKS) {
				missing++;
			} else {
				result = r;
				break;
			}
		}
	} else {
		result = KC_NOSUCHCHECK;
		for (const Entry& e : table())
			if (std::strcmp(e.name, check) == 0) {
				result = runone(e, level);
				break;
			}
	}
	rec_.close();
	if (result != KC_PASSED)
		return result;
	if (passed == 0 && missing > 0)
		return KC_NOCHECKS;
	return KC_PASSED;
}

// Runs one check of the table: its line must be there; from level 10 on
// its routine judges the value.
int KernelCheck::runone(const Entry& e, int level)
{
	auto value = rec_.read(std::string(e.name) + "=");
	if (!value)
		return KC_NOCHECKS;
	if (level < LEVEL_PARSE)
		return KC_PASSED;
	return (this->*e.check)(*value, level);
}

bool KernelCheck::readkmem(uint64_t addr, std::span<uint8_t> buf) const
{
	return svadm::preadfull(kmem_, buf, addr);
}

// QELUTSNAME=addr: the identification record in kernel memory at addr must
// be the one the running system gives.
int KernelCheck::qelutsname(const std::string& value, int level)
{
	size_t pos = 0;
	auto addr = parsenum(value, pos, UINT32_MAX);
	if (!addr || pos != value.size())
		return KC_BADCHECK;
	if (level < LEVEL_UTSNAME)
		return KC_PASSED;
	SysIdent inkernel, live;
	if (!readkmem(*addr, inkernel) || !sysident_ || !sysident_(live))
		return KC_ERROR;
	return inkernel == live ? KC_PASSED : KC_INVALID;
}

// INODE=ino,addr: the kernel file must be a regular file with inode number
// ino, and the boot data record in kernel memory at addr, when it is of a
// version (its first 16-bit word) that records the kernel's inode, must
// hold ino too (the 32-bit word at byte 5).
int KernelCheck::inode(const std::string& value, int level)
{
	size_t pos = 0;
	auto ino = parsenum(value, pos, UINT64_MAX);
	if (!ino || pos >= value.size() || value[pos] != ',')
		return KC_BADCHECK;
	pos++;
	auto addr = parsenum(value, pos, UINT32_MAX);
	if (!addr || pos != value.size())
		return KC_BADCHECK;

	struct stat st;
	if (stat(kernel_.c_str(), &st) < 0)
		return KC_NOTFOUND;
	if (!S_ISREG(st.st_mode))
		return KC_INVALID;
	if (level < LEVEL_INODE)
		return KC_PASSED;
	if (static_cast<uint64_t>(st.st_ino) != *ino)
		return KC_INVALID;
	std::array<uint8_t, BOOTDATA_SIZE> boot;
	if (!readkmem(*addr, boot))
		return KC_ERROR;
	if (svadm::getle16(boot, 0) >= 9 && svadm::getle32(boot, 5) != *ino)
		return KC_INVALID;
	return KC_PASSED;
}

std::string kcreason(int result, const std::string& bootrec)
{
	switch (result) {
	case KC_INVALID:
		return "Invalid kernel\n";
	case KC_NOKERNEL:
		return "No kernel named in " + bootrec + "\n";
	case KC_NOTFOUND:
		return "Kernel not found\n";
	case KC_NOSUCHCHECK:
		return "Internal error - unknown check\n";
	case KC_NOCHECKS:
		return "No checks defined in " + bootrec + "\n";
	case KC_BADCHECK:
		return "Invalid check in " + bootrec + "\n";
	case KC_ERROR:
		return "Unknown error occurred during the check\n";
	default:
		return "<Unknown>\n";
	}
}

namespace {

// The part of the kernel check that runs with the group id taken back:
// kernel memory, the checks and the opening of the kernel file.  Returns 0
// with kfd open on the kernel file, or the exit status after printing why.
int openkernel(const char* progname, std::FILE* err, svadm::UniqueFd& kfd)
{
	svadm::UniqueFd kmem(open(svadm::rootpath("/dev/kmem").c_str(), O_RDONLY | O_CLOEXEC));
	if (!kmem) {
		std::fprintf(err, "%s: %s\n", progname, std::strerror(errno));
		return 1;
	}
	KernelCheck kc;
	kc.setkmem(kmem.get());
	int result = kc.run(nullptr, 0);
	auto name = kc.kernelname();
	std::string kernel = name.value_or("<Unknown>");
	if (result == KC_NORECORD) {
		kernel = svadm::rootpath("/unix");
	} else if (result != KC_PASSED) {
		std::fprintf(err, "Kernel check failed, kernel = %s\n", kernel.c_str());
		std::fprintf(err, "Error: %s", kcreason(result, kc.bootrec()).c_str());
		return 2;
	} else if (!name) {
		// An empty KERNEL= names no file; "<Unknown>" is only a
		// placeholder for the message and must not be opened.
		std::fprintf(err, "%s: cannot open namelist file\n", progname);
		return 1;
	}
	kmem.reset();
	kfd.reset(open(kernel.c_str(), O_RDONLY | O_CLOEXEC));
	if (!kfd) {
		std::fprintf(err, "%s: cannot open namelist file\n", progname);
		return 1;
	}
	return 0;
}

}  // namespace

int kernelcheck(const char* progname, gid_t savedegid, Namelist& nl, std::FILE* err)
{
	// A refusal needs no message of its own: kernel memory then cannot
	// be opened, and that is reported.
	int taken = setegid(savedegid);
	(void)taken;
	svadm::UniqueFd kfd;
	int status = openkernel(progname, err, kfd);
	if (setegid(getgid()) < 0) {
		std::fprintf(err, "%s: %s\n", progname, std::strerror(errno));
		return 1;
	}
	if (status != 0)
		return status;
	if (const char* msg = loadnamelist(kfd.get(), nl)) {
		std::fprintf(err, "%s: %s\n", progname, msg);
		return 1;
	}
	return 0;
}

}  // namespace actrep

// The kernel identity check.
//
// Before section j can name interrupt handlers, actrep must know which
// kernel file was booted and that the boot record describing it can be
// trusted, and then load that file's namelist.  The boot record
// (/etc/ps/booted.system) is a defaults file: "KERNEL=" names the kernel
// file, and each named check of the table below has a line of its own:
//
//	QELUTSNAME=addr		kernel address of the system identification record
//	INODE=ino,addr		the kernel file's inode number, and the kernel
//				address of a 32-byte boot data record
//
// How deep the checks go is a level: at 0 a check's line need only be
// there; at 10 its value must parse (and for INODE the kernel file must be
// a regular file); at 30 QELUTSNAME compares kernel memory with the live
// identification record; at 40 INODE compares the inode number with the
// file and with the boot data in kernel memory.  actrep checks at level 0.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "defaults.h"
#include "namelist.h"

namespace actrep {

// Results of a check run.
enum : int {
	KC_PASSED = 0,
	KC_INVALID = 1,     // the kernel does not match the record
	KC_NOKERNEL = 2,    // no KERNEL= line
	KC_NOTFOUND = 3,    // the kernel file does not exist
	KC_NOSUCHCHECK = 4, // a check name not in the table
	KC_NORECORD = 5,    // the boot record cannot be opened
	KC_NOCHECKS = 6,    // no check has a line in the boot record
	KC_BADCHECK = 7,    // a check's value does not parse
	KC_ERROR = 8,       // kernel memory or the identification could not be read
};

constexpr size_t SYSIDENT_SIZE = 98;
using SysIdent = std::array<uint8_t, SYSIDENT_SIZE>;

// Fills id with the running system's identification record: the uname
// fields sysname, nodename, release, version, machine and domainname, each
// cut to 13 characters in a NUL-padded 14-byte field, then 14 zero bytes.
// Returns false when the system cannot tell.
bool livesysident(SysIdent& id);

class KernelCheck {
public:
	KernelCheck();

	// The boot record to read; none means /etc/ps/booted.system under
	// the root prefix.
	void setbootrec(std::optional<std::string> path);
	// The open kernel memory descriptor the deeper checks read (not owned).
	void setkmem(int fd) { kmem_ = fd; }
	// Replaces livesysident, for the level 30 comparison.
	void setsysident(std::function<bool(SysIdent&)> f) { sysident_ = std::move(f); }

	// Runs the check named check, or every check of the table in order
	// when it is null, at level.  Returns one of the KC_ results.
	int run(const char* check, int level);

	// The KERNEL= value of the last run; none when it was empty or not read.
	std::optional<std::string> kernelname() const;
	const std::string& bootrec() const { return bootrec_; }

private:
	struct Entry {
		const char* name;
		int (KernelCheck::*check)(const std::string& value, int level);
	};
	static const std::array<Entry, 2>& table();

	int runone(const Entry& e, int level);
	int qelutsname(const std::string& value, int level);
	int inode(const std::string& value, int level);
	bool readkmem(uint64_t addr, std::span<uint8_t> buf) const;

	std::string bootrec_;
	svadm::DefaultsFile rec_;
	std::string kernel_;
	int kmem_ = -1;
	std::function<bool(SysIdent&)> sysident_ = livesysident;
};

// The reason line printed after "Error: " for a nonzero result, with its
// newline; bootrec is the boot record path some of them name.
std::string kcreason(int result, const std::string& bootrec);

// The kernel check that section j asks for, run by the sample loop after a
// pass's headers: takes the saved group id back, opens kernel memory, runs
// every check at level 0 against the boot record, opens the kernel file it
// names (or /unix when there is no boot record), gives the group id up
// again and loads the kernel's namelist into nl.
//
// Returns 0 when nl holds the new namelist.  Otherwise the failure has
// been printed on err and the result is the status the program must exit
// with: 2 after the two lines of a failed check, 1 after "PROG: TEXT" for
// kernel memory, the kernel file or its namelist.  The group id is given
// up again before any return.
int kernelcheck(const char* progname, gid_t savedegid, Namelist& nl, std::FILE* err = stderr);

}  // namespace actrep

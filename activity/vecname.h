// Names of kernel symbols and of interrupt vectors, for section j.
//
// A vector is named by the kernel function that serves it: the processor
// control device tells which handler address serves a vector on a
// processor, and the kernel namelist turns that address into the name of
// the external symbol that holds it.  Names are kept in a small cache for
// the whole run, so the device is asked once per vector and processor.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "namelist.h"
#include "procctl.h"

namespace actrep {

// Returns the name of the external symbol of nl with the largest value v,
// 0 < v <= addr (the first of equal values), cut to nine characters; or
// addr in lowercase hexadecimal when there is none.  Either is padded
// with blanks to nine characters.
std::string symname(const Namelist& nl, uint32_t addr);

// Where vector names come from: the run's multiprocessor flag, the open
// processor control device (null when it was never opened, as when -K
// gave the processor count) and the loaded kernel namelist.
struct VecSource {
	bool mp = false;
	ProcCtl* dev = nullptr;
	const Namelist* nl = nullptr;
};

class VectorNames {
public:
	static constexpr int SLOTS = 50;

	// Returns the name of vector vec on processor index cpu: the empty
	// text when the system is not multiprocessor; else a cached name, or
	// what the device says: "unknown" when the request fails (or there
	// is no device), "shared" for a shared vector, otherwise the
	// symbol name of the handler.  A new name is cached.
	std::string lookup(const VecSource& src, int vec, int cpu);

	// Slots in use; it stops at SLOTS - 1, so once the cache is full the
	// last slot only holds the latest name and is never searched.
	int count() const { return count_; }

private:
	struct Slot {
		int vec = 0;
		int cpu = 0;
		std::string name;
	};
	std::array<Slot, SLOTS> slots_;
	int count_ = 0;
};

}  // namespace actrep

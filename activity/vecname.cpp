/*
 * Names interrupt vectors and keeps the names by vector and processor. A lookup tries the cache,
 * then the device, and takes only an unshared handler's address to the namelist.
 */
#include "vecname.h"

#include <cstdio>

namespace actrep {

namespace {

constexpr size_t NAMEWIDTH = 9;

}  // namespace

std::string symname(const Namelist& nl, uint32_t addr)
{
	bool found = false;
	size_t best = 0;
	uint32_t bestval = 0;
	for (size_t i = 0; i < nl.entries.size(); i++) {
		if (nl.sclass(i) != COFF_C_EXT)
			continue;
		// With symbols at 0x100 and 0x200, address 0x1ff gives the first.
		uint32_t v = nl.value(i);
		// Strictly larger: of equal values the first one stays.
		if (v > 0 && v <= addr && (!found || v > bestval)) {
			found = true;
			best = i;
			bestval = v;
		}
	}
	std::string name;
	if (found) {
		name = nl.name(best).substr(0, NAMEWIDTH);
	} else {
		char hex[16];
		std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(addr));
		name = hex;
	}
	name.resize(NAMEWIDTH, ' ');
	return name;
}

std::string VectorNames::lookup(const VecSource& src, int vec, int cpu)
{
	if (!src.mp)
		return "";
	for (int i = 0; i < count_; i++)
		if (slots_[i].vec == vec && slots_[i].cpu == cpu)
			return slots_[i].name;

	VectorInfo info;
	std::string name;
	if (!src.dev || src.dev->vector(cpu, vec, info) < 0)
		name = "unknown";
	else if (info.shared)
		name = "shared";
	else
		name = src.nl ? symname(*src.nl, info.handler) : symname(Namelist{}, info.handler);

	slots_[count_] = {vec, cpu, name};
	// The fiftieth name lifts the count to 50 and it drops back to 49, so the index stays inside
	// the array.
	if (++count_ == SLOTS)
		count_ = SLOTS - 1;
	return name;
}

}  // namespace actrep

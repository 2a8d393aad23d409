#include "sections.h"

#include <array>

#include "report.h"

namespace actrep {

namespace {

// The source that builds each section letter.
enum class Group {
	rates,    // rates.cpp: counter rate sections, u and #
	cache,    // buffer cache and device sections: b d
	tables,   // queue, memory, table and level sections: q r v n Q F
	derived,  // derived I/O sections: O Y U
	vectors,  // interrupts per vector: j
	locks,    // lock statistics: L
};

struct Slot {
	char letter;
	Group group;
};

constexpr std::array<Slot, 31> slots{{
	{'u', Group::rates},   {'y', Group::rates},   {'b', Group::cache},   {'d', Group::cache},
	{'v', Group::tables},  {'c', Group::rates},   {'w', Group::rates},   {'a', Group::rates},
	{'q', Group::tables},  {'m', Group::rates},   {'n', Group::tables},  {'r', Group::tables},
	{'p', Group::rates},   {'R', Group::rates},   {'Q', Group::tables},  {'F', Group::tables},
	{'B', Group::rates},   {'j', Group::vectors}, {'t', Group::rates},   {'I', Group::rates},
	{'g', Group::rates},   {'h', Group::rates},   {'S', Group::rates},   {'#', Group::rates},
	{'M', Group::rates},   {'N', Group::rates},   {'T', Group::rates},   {'O', Group::derived},
	{'Y', Group::derived}, {'U', Group::derived}, {'L', Group::locks},
}};

std::span<const Section> grouptable(Group g)
{
	switch (g) {
	case Group::rates:
		return ratesections();
	case Group::cache:
		return cachesections();
	case Group::tables:
		return tablesections();
	case Group::derived:
		return derivedsections();
	case Group::vectors:
		return vectorsections();
	case Group::locks:
		return locksections();
	}
	return {};
}

}  // namespace

const Section* findsection(char c)
{
	for (const Slot& slot : slots) {
		if (slot.letter != c)
			continue;
		for (const Section& s : grouptable(slot.group))
			if (s.letter == c)
				return &s;
		break;
	}
	return nullptr;
}

}  // namespace actrep

/*
 * Finds a report section by its option letter: walks the group tables in their listed order and
 * returns the first match.
 */
#include "sections.h"

#include <array>

namespace actrep {

const Section* findsection(char c)
{
	using Table = std::span<const Section> (*)();
	static constexpr std::array<Table, 6> tables{
		ratesections, cachesections, tablesections, derivedsections, locksections, vectorsections,
	};
	for (Table t : tables)
		for (const Section& s : t())
			if (s.letter == c)
				return &s;
	return nullptr;
}

}  // namespace actrep

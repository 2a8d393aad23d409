#include "root.h"

#include <cstdlib>

namespace svadm {

namespace {

// The prefix, read on first use.  A function-local static keeps start-up
// free of global constructors.
const std::string& prefix()
{
	static const std::string value = [] {
		const char* p = secure_getenv("SVADM_ROOT");
		std::string s = p ? p : "";
		while (!s.empty() && s.back() == '/')
			s.pop_back();
		return s;
	}();
	return value;
}

}  // namespace

void rootinit()
{
	(void)prefix();
}

std::string rootpath(std::string_view path)
{
	std::string out = prefix();
	out.append(path);
	return out;
}

}  // namespace svadm

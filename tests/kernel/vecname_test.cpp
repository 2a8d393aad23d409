#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <utility>

#include "coff.h"
#include "fd.h"
#include "tree.h"
#include "vecname.h"

using actrep::Namelist;
using actrep::VecSource;
using actrep::VectorInfo;
using actrep::VectorNames;

namespace {

Namelist loaded(const kerntest::Coff& c)
{
	svtest::TempTree t;
	svadm::UniqueFd fd(open(t.write("unix", c.build()).c_str(), O_RDONLY));
	Namelist nl;
	const char* msg = actrep::loadnamelist(fd.get(), nl);
	EXPECT_EQ(msg, nullptr) << msg;
	return nl;
}

Namelist kernel()
{
	kerntest::Coff c;
	c.syms = {
		{"nothing", 0},                   // a zero value never matches
		{"locore", 0x100},
		{"alpha", 0x1000},
		{"beta", 0x1000},                 // equal values: the first one wins
		{"hidden", 0x1500, 3},            // static symbols are not looked at
		{"clockintrhandler", 0x2000, 2, 1},
		{"gamma", 0xc0000000},
	};
	return loaded(c);
}

// The processor control device, answering from a table; a pair not in it
// makes the request fail.
class FakeProcCtl : public actrep::ProcCtl {
public:
	std::map<std::pair<int, int>, VectorInfo> answers;
	int queries = 0;

	int cpucount(int&) override { return -1; }
	int vector(int cpu, int vec, VectorInfo& info) override
	{
		queries++;
		auto it = answers.find({cpu, vec});
		if (it == answers.end())
			return -1;
		info = it->second;
		return 0;
	}
};

}  // namespace

TEST(SymName, LargestExternalValueAtOrBelowTheAddress)
{
	Namelist nl = kernel();
	struct {
		uint32_t addr;
		const char* name;
	} cases[] = {
		{0, "0        "},
		{0x50, "50       "},
		{0x100, "locore   "},
		{0x1001, "alpha    "},
		{0x1600, "alpha    "},
		{0x2000, "clockintr"},
		{0xbfffffff, "clockintr"},
		{0xffffffff, "gamma    "},
	};
	for (const auto& c : cases)
		EXPECT_EQ(actrep::symname(nl, c.addr), c.name) << std::hex << c.addr;
	EXPECT_EQ(actrep::symname(Namelist{}, 0xc0012345), "c0012345 ");
}

TEST(VectorNames, EmptyWhenNotMultiprocessor)
{
	Namelist nl = kernel();
	FakeProcCtl dev;
	dev.answers[{0, 3}] = {false, 0x1234};
	VectorNames names;
	EXPECT_EQ(names.lookup({false, &dev, &nl}, 3, 0), "");
	EXPECT_EQ(dev.queries, 0);
	EXPECT_EQ(names.count(), 0);
}

TEST(VectorNames, DeviceAnswersAndTheirCache)
{
	Namelist nl = kernel();
	FakeProcCtl dev;
	dev.answers[{0, 3}] = {false, 0x2010};
	dev.answers[{1, 3}] = {false, 0x1010};
	dev.answers[{0, 4}] = {true, 0x2010};
	VecSource src{true, &dev, &nl};
	VectorNames names;
	EXPECT_EQ(names.lookup(src, 3, 0), "clockintr");
	EXPECT_EQ(names.lookup(src, 3, 1), "alpha    ");
	EXPECT_EQ(names.lookup(src, 4, 0), "shared");
	EXPECT_EQ(names.lookup(src, 5, 0), "unknown");
	EXPECT_EQ(dev.queries, 4);
	// Once named, a vector keeps its name even if the driver would now
	// answer otherwise, and "unknown" is remembered like any name.
	dev.answers[{0, 3}] = {true, 0};
	dev.answers[{0, 5}] = {false, 0x100};
	EXPECT_EQ(names.lookup(src, 3, 0), "clockintr");
	EXPECT_EQ(names.lookup(src, 5, 0), "unknown");
	EXPECT_EQ(dev.queries, 4);
	EXPECT_EQ(names.count(), 4);
}

TEST(VectorNames, UnknownWithoutADevice)
{
	// Multiprocessor by -K: the device was never opened.
	Namelist nl = kernel();
	VectorNames names;
	EXPECT_EQ(names.lookup({true, nullptr, &nl}, 0, 0), "unknown");
	EXPECT_EQ(names.lookup({true, nullptr, &nl}, 255, 3), "unknown");
	EXPECT_EQ(names.count(), 2);
}

TEST(VectorNames, CountStopsAt49)
{
	Namelist nl = kernel();
	FakeProcCtl dev;
	for (int v = 0; v < 60; v++)
		dev.answers[{0, v}] = {false, 0x100};
	VecSource src{true, &dev, &nl};
	VectorNames names;
	for (int v = 0; v < 49; v++)
		EXPECT_EQ(names.lookup(src, v, 0), "locore   ");
	EXPECT_EQ(names.count(), 49);
	EXPECT_EQ(dev.queries, 49);
	// The 50th pair goes into the last slot, which is never searched: it
	// is asked of the driver every time.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(names.lookup(src, 49, 0), "locore   ");
	EXPECT_EQ(dev.queries, 52);
	EXPECT_EQ(names.count(), 49);
	// The 49 before it stay cached, and a 51st pair takes the last slot too.
	names.lookup(src, 0, 0);
	names.lookup(src, 48, 0);
	EXPECT_EQ(dev.queries, 52);
	names.lookup(src, 50, 0);
	names.lookup(src, 50, 0);
	EXPECT_EQ(dev.queries, 54);
}

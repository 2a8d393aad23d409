#include <gtest/gtest.h>

#include "actfixture.h"
#include "run.h"
#include "record.h"

using namespace actrep;
using acttest::ActFile;

TEST(RecordLayout, FieldsAreInOrderAndInsideTheRecord)
{
	// end is the first byte after the field before, so a gap between fields passes but an overlap
	// or a table out of order fails.
	size_t end = 0;
	for (const FieldDesc& f : sample_fields) {
		// The basic table is long only in records without the later
		// fields (the second header form); beside them it holds 8.
		size_t entries = f.off == DEV ? 8 : f.count;
		size_t size = f.kind == FieldKind::devtable ? DEV_SIZE * entries : 4u * f.count;
		EXPECT_GE(f.off, end) << f.name << " overlaps the field before it";
		EXPECT_EQ(f.off % 4, 0u) << f.name;
		end = f.off + size;
	}
	EXPECT_EQ(end, SAMPLE_SIZE);  // ints ends the record
	EXPECT_EQ(DEV + MAX_SECOND_DEVS * DEV_SIZE, SAMPLE_SIZE);
	EXPECT_EQ(XDEV + 76 * DEV_SIZE, sampleoff("dptch"));
}

TEST(RecordLayout, FieldOffsetSpellings)
{
	// A path must lead to a single word: dev[2].io_resp is 460 + 2 * 16 + 12 = 504, while dev and
	// dev[1] stop short of one and give no offset. A plain field accepts index 0 only.
	struct {
		const char* path;
		std::optional<size_t> off;
	} cases[] = {
		{"cpu_wio", 12},       {"ts", 452},          {"ints[0]", 1948},
		{"ints[255]", 2968},   {"ints[256]", {}},    {"xdev_cnt[8]", 628},
		{"dev[0].io_ops", 460}, {"dev[2].io_resp", 504}, {"xdev[75].io_act", 1844},
		{"xdev[76].io_act", {}}, {"dev", {}},        {"dev[1]", {}},
		{"dev[1].io_x", {}},   {"scall[0]", 76},     {"scall[1]", {}},
		{"nosuch", {}},        {"ints[", {}},        {"ints[x]", {}},
		{"cpu_idle.io_ops", {}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(fieldoffset(c.path), c.off) << c.path;
}

TEST(RecordLayout, MarkersNeedFourEqualWords)
{
	SampleRecord r;
	for (size_t off : cpu_fields)
		r.setword(off, static_cast<uint32_t>(MARK_DISABLED));
	EXPECT_EQ(r.marker(), MARK_DISABLED);
	r.setword(CPU_WIO, static_cast<uint32_t>(MARK_ENABLED));
	EXPECT_EQ(r.marker(), 0);  // -500, -500, -500, -400 is a sample
	// Four equal words are not enough: -600 is no known marker code, so this is a sample too.
	for (size_t off : cpu_fields)
		r.setword(off, static_cast<uint32_t>(-600));
	EXPECT_EQ(r.marker(), 0);
}

TEST(Fixture, FirstFormFileCompanionAndStream)
{
	auto f = ActFile::first(600, 2, 1, MAGIC_B)
	                 .sample("08:00:00", {{"cpu_idle", 7}, {"dev[1].io_act", 9}},
	                         {{"inode_lock", 3, 1, 2, 3, 4}})
	                 .marker(MARK_RESTART, "08:05");
	std::string file = f.file();
	// The reads below use fixed offsets, so the test stops here if the size is wrong.
	ASSERT_EQ(file.size(), 16u + 2 * 600);
	auto b = std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size());
	EXPECT_EQ(svadm::getle32(b, 0), MAGIC_B);
	EXPECT_EQ(svadm::getle32(b, 4), 600u);
	EXPECT_EQ(svadm::getle32(b, 16 + 0), 7u);
	EXPECT_EQ(svadm::getle32(b, 16 + 460 + 16 + 8), 9u);
	EXPECT_EQ(svadm::getle32(b, 16 + TS), acttest::at("08:00:00"));
	EXPECT_EQ(svadm::getle32s(b, 16 + 600 + CPU_SYS), MARK_RESTART);
	EXPECT_EQ(svadm::getle32(b, 16 + 600 + TS), acttest::FIXTURE_DAY + 8 * 3600 + 300);

	std::string comp = f.companion();
	ASSERT_EQ(comp.size(), 4u + 48 + 4);
	auto c = std::span(reinterpret_cast<const uint8_t*>(comp.data()), comp.size());
	EXPECT_EQ(svadm::getle32(c, 0), 1u);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data()) + 5), "inode_lock");
	EXPECT_EQ(svadm::getle32(c, 4 + LOCK_SP_ACQ), 3u);
	EXPECT_EQ(svadm::getle32(c, 4 + LOCK_ID), 3u);
	EXPECT_EQ(svadm::getle32(c, 52), 0u);

	// Byte 616 is the end of the 16-byte header and the first record, and 52 is the first lock
	// list, a count and one 48-byte entry. The marker's record is followed by its zero count.
	EXPECT_EQ(f.stream(), file.substr(0, 616) + comp.substr(0, 52) + file.substr(616) + comp.substr(52));
}

TEST(Fixture, SecondFormAndCutFiles)
{
	auto f = ActFile::second(2, 1).sample("00:00:01").sample("00:00:02").cutlast(100).companionends(1);
	EXPECT_EQ(f.header().blocksize, 508);
	// The 8-byte header and one whole record are followed by the 100 bytes left of the second.
	EXPECT_EQ(f.file().size(), 8u + 508 + 100);
	EXPECT_EQ(f.companion().size(), 4u);
	auto g = ActFile::first().sample("01:00").lockcount(-5);
	EXPECT_EQ(g.companion(), std::string("\xfb\xff\xff\xff", 4));
}

TEST(Fixture, StandInCollectorSendsTheStreamInPieces)
{
	svtest::TempTree t;
	auto f = ActFile::first(100).sample("08:00:00", {{"cpu_idle", 1}}).sample("08:00:05");
	acttest::installcollector(t, f.stream(), {7, 0, ""});
	auto r = svtest::run(t.path("/usr/lib/sa/actcol"), {"5", "2"});
	EXPECT_EQ(r.status, 0);
	// However the stream is cut up in sending, the bytes must arrive complete and in order.
	EXPECT_EQ(r.out, f.stream());
	EXPECT_EQ(acttest::collectorargs(t), t.path("/usr/lib/sa/actcol") + "\n5\n2\n");
}

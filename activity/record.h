// The activity file's records: the one description of their layout.
//
// Everything that reads or writes activity data (actrep, the collector,
// the sample-day generator, the tests' fixture builder) takes the byte
// layout from here.  All words are 32-bit little-endian and are read and
// written field by field, never by laying a struct over the bytes.
//
// Framing of an activity file:
//   first form   magic (0x322abcab or 0x3242abca), block size, N0, N1;
//                records from offset 16
//   second form  N0, N1; block size 460 + 16 x (N0 + N1); records from 8
// then records of block size bytes each, samples or markers, to the end.
// The companion (".l") file holds, per record, a 4-byte lock count C and
// C lock_stat_records of 48 bytes.  The live stream from the collector is
// the header, then each record followed at once by its companion data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bytes.h"

namespace actrep {

// Sizes.  A record is held in a sample_record of SAMPLE_SIZE bytes; a block
// size above that, or a second-form header with N0 + N1 above
// MAX_SECOND_DEVS, cannot be read.
inline constexpr size_t SAMPLE_SIZE = 2972;
inline constexpr size_t SAMPLE_WORDS = SAMPLE_SIZE / 4;
inline constexpr size_t LOCK_SIZE = 48;
inline constexpr size_t DEV_SIZE = 16;
inline constexpr int32_t SECOND_BASE = 460;
inline constexpr int32_t MAX_SECOND_DEVS = 157;

inline constexpr uint32_t MAGIC_A = 0x322abcab;
inline constexpr uint32_t MAGIC_B = 0x3242abca;

// Marker records: the first four words equal and holding one of these.
inline constexpr int32_t MARK_RESTART = -300;
inline constexpr int32_t MARK_ENABLED = -400;
inline constexpr int32_t MARK_DISABLED = -500;

enum class FieldKind : uint8_t {
	counter,   // only grows (modulo 2^32); reported as a difference
	value,     // a level, reported as stored
	time,      // ts: seconds since the epoch
	devtable,  // a table of 16-byte device entries
	counts,    // xdev_cnt: entry counts of the extended device types
};

struct FieldDesc {
	std::string_view name;
	uint16_t off;     // byte offset in the sample_record
	uint16_t count;   // words (or, for a device table, most entries)
	FieldKind kind;
};

// Every field of the sample_record that has a meaning, in offset order.
// Offsets not listed are reserved.
inline constexpr auto sample_fields = std::to_array<FieldDesc>({
	{"cpu_idle", 0, 1, FieldKind::counter},
	{"cpu_user", 4, 1, FieldKind::counter},
	{"cpu_sys", 8, 1, FieldKind::counter},
	{"cpu_wio", 12, 1, FieldKind::counter},
	{"bread", 32, 1, FieldKind::counter},
	{"bwrit", 36, 1, FieldKind::counter},
	{"lread", 40, 1, FieldKind::counter},
	{"lwrit", 44, 1, FieldKind::counter},
	{"phread", 48, 1, FieldKind::counter},
	{"phwrit", 52, 1, FieldKind::counter},
	{"swpin", 56, 1, FieldKind::counter},
	{"swpot", 60, 1, FieldKind::counter},
	{"bswin", 64, 1, FieldKind::counter},
	{"bswot", 68, 1, FieldKind::counter},
	{"pswch", 72, 1, FieldKind::counter},
	{"scall", 76, 1, FieldKind::counter},
	{"sread", 92, 1, FieldKind::counter},
	{"swrit", 96, 1, FieldKind::counter},
	{"fork", 100, 1, FieldKind::counter},
	{"exec", 104, 1, FieldKind::counter},
	{"runque", 108, 1, FieldKind::counter},
	{"runocc", 112, 1, FieldKind::counter},
	{"swpque", 116, 1, FieldKind::counter},
	{"swpocc", 120, 1, FieldKind::counter},
	{"iget", 124, 1, FieldKind::counter},
	{"namei", 128, 1, FieldKind::counter},
	{"dirbk", 132, 1, FieldKind::counter},
	{"rchar", 136, 1, FieldKind::counter},
	{"wchar", 140, 1, FieldKind::counter},
	{"rcvin", 144, 1, FieldKind::counter},
	{"xmtin", 148, 1, FieldKind::counter},
	{"mdmin", 152, 1, FieldKind::counter},
	{"rawch", 156, 1, FieldKind::counter},
	{"canch", 160, 1, FieldKind::counter},
	{"outch", 164, 1, FieldKind::counter},
	{"msg", 168, 1, FieldKind::counter},
	{"sema", 172, 1, FieldKind::counter},
	{"freemem_lo", 184, 1, FieldKind::counter},
	{"freemem_hi", 188, 1, FieldKind::counter},
	{"freeswp", 192, 1, FieldKind::value},
	{"vflt", 196, 1, FieldKind::counter},
	{"pgfil", 212, 1, FieldKind::counter},
	{"pflt", 216, 1, FieldKind::counter},
	{"rclm", 228, 1, FieldKind::counter},
	{"aio_rd", 280, 1, FieldKind::counter},
	{"aio_wr", 284, 1, FieldKind::counter},
	{"aio_rdblk", 288, 1, FieldKind::counter},
	{"aio_wrblk", 292, 1, FieldKind::counter},
	{"file_sblk", 296, 1, FieldKind::counter},
	{"sync_sblk", 300, 1, FieldKind::counter},
	{"aio_status", 304, 1, FieldKind::counter},
	{"aio_complete", 308, 1, FieldKind::counter},
	{"availrmem", 328, 1, FieldKind::value},
	{"availsmem", 332, 1, FieldKind::value},
	{"freemem_cnt", 348, 1, FieldKind::counter},
	{"queue_cnt", 352, 1, FieldKind::counter},
	{"faio_rd", 356, 1, FieldKind::counter},
	{"faio_wr", 360, 1, FieldKind::counter},
	{"faio_rdblk", 364, 1, FieldKind::counter},
	{"faio_wrblk", 368, 1, FieldKind::counter},
	{"fraw_rd", 372, 1, FieldKind::counter},
	{"fraw_wr", 376, 1, FieldKind::counter},
	{"reqblk", 380, 1, FieldKind::counter},
	{"oreqblk", 384, 1, FieldKind::counter},
	{"inode_cur", 400, 1, FieldKind::value},
	{"file_cur", 404, 1, FieldKind::value},
	{"proc_cur", 408, 1, FieldKind::value},
	{"lock_cur", 416, 1, FieldKind::value},
	{"inode_max", 420, 1, FieldKind::value},
	{"file_max", 424, 1, FieldKind::value},
	{"proc_max", 428, 1, FieldKind::value},
	{"lock_max", 436, 1, FieldKind::value},
	{"inode_ovf", 440, 1, FieldKind::counter},
	{"file_ovf", 444, 1, FieldKind::counter},
	{"proc_ovf", 448, 1, FieldKind::counter},
	{"ts", 452, 1, FieldKind::time},
	// N0 + N1 entries; at most 8 in records that carry the fields from 588.
	{"dev", 460, 157, FieldKind::devtable},
	// Present only when the block size is at least 596.
	{"c_hits", 588, 1, FieldKind::counter},
	{"c_misses", 592, 1, FieldKind::counter},
	{"xdev_cnt", 596, 9, FieldKind::counts},
	// All entries of extended type 0, then type 1, ... up to type 8.
	{"xdev", 636, 76, FieldKind::devtable},
	{"dptch", 1852, 1, FieldKind::counter},
	{"idler", 1856, 1, FieldKind::counter},
	{"swidle", 1860, 1, FieldKind::counter},
	{"pltocpu", 1864, 1, FieldKind::value},
	{"prfp", 1868, 1, FieldKind::value},
	{"prfpem", 1872, 1, FieldKind::value},
	{"cpybuf", 1876, 1, FieldKind::counter},
	{"slpcpybuf", 1880, 1, FieldKind::counter},
	{"prdp", 1884, 1, FieldKind::counter},
	{"swdnm", 1888, 1, FieldKind::counter},
	{"cpuints_snd", 1892, 1, FieldKind::counter},
	{"cpuints_rcv", 1896, 1, FieldKind::counter},
	{"iocpuints", 1900, 1, FieldKind::counter},
	{"ovsiohw", 1904, 1, FieldKind::counter},
	{"ovsiodma", 1908, 1, FieldKind::counter},
	{"ovclist", 1912, 1, FieldKind::counter},
	{"mpbuf", 1916, 1, FieldKind::counter},
	{"ompb", 1920, 1, FieldKind::counter},
	{"mphbuf", 1924, 1, FieldKind::counter},
	{"omphbuf", 1928, 1, FieldKind::counter},
	{"pbuf", 1932, 1, FieldKind::counter},
	{"spbuf", 1936, 1, FieldKind::counter},
	{"dmabuf", 1940, 1, FieldKind::counter},
	{"sdmabuf", 1944, 1, FieldKind::counter},
	// One counter per interrupt vector 0 to 255; the last ends at 2972.
	{"ints", 1948, 256, FieldKind::counter},
});

// Words of a device entry, in both device tables.
struct DevFieldDesc {
	std::string_view name;
	uint16_t off;
};
inline constexpr std::array<DevFieldDesc, 4> dev_fields{{
	{"io_ops", 0},    // requests completed
	{"io_bcnt", 4},   // blocks transferred
	{"io_act", 8},    // clock ticks the device was busy
	{"io_resp", 12},  // summed ticks from queueing to completion
}};

// lock_stat_record, the 48-byte entry of the companion file.
inline constexpr size_t LOCK_NAME = 1;       // text ending in a zero byte
inline constexpr size_t LOCK_NAME_SIZE = 27; // bytes 1 to 27
inline constexpr size_t LOCK_SLEEPS = 28;
inline constexpr size_t LOCK_USP_SL = 32;
inline constexpr size_t LOCK_SP_ACQ = 36;
inline constexpr size_t LOCK_KSP_SL = 40;
inline constexpr size_t LOCK_ID = 44;

// The offset of a named field, for constant tables: a name that is not in
// the table does not compile.
consteval size_t sampleoff(std::string_view name)
{
	for (const FieldDesc& f : sample_fields)
		if (f.name == name)
			return f.off;
	throw "no such sample_record field";
}

consteval size_t devoff(std::string_view name)
{
	for (const DevFieldDesc& f : dev_fields)
		if (f.name == name)
			return f.off;
	throw "no such device entry field";
}

// Offsets the framing and the sample loop use.
inline constexpr size_t CPU_IDLE = sampleoff("cpu_idle");
inline constexpr size_t CPU_USER = sampleoff("cpu_user");
inline constexpr size_t CPU_SYS = sampleoff("cpu_sys");
inline constexpr size_t CPU_WIO = sampleoff("cpu_wio");
inline constexpr size_t TS = sampleoff("ts");
inline constexpr size_t DEV = sampleoff("dev");
inline constexpr size_t XDEV_CNT = sampleoff("xdev_cnt");
inline constexpr size_t XDEV = sampleoff("xdev");
inline constexpr size_t INTS = sampleoff("ints");

// The four CPU-time counters; their differences add up to the interval.
inline constexpr std::array<size_t, 4> cpu_fields{CPU_IDLE, CPU_USER, CPU_SYS, CPU_WIO};

// The current values whose accumulated sums restart at a marker, because
// their averages divide by the line count, which restarts there too.
inline constexpr std::array<size_t, 6> level_sums{
	sampleoff("freeswp"), sampleoff("availrmem"), sampleoff("availsmem"),
	sampleoff("pltocpu"), sampleoff("prfp"), sampleoff("prfpem"),
};

// The field named name, or null.
const FieldDesc* findfield(std::string_view name);

// The byte offset of a field spelled as in the table, with an index for
// the word arrays and device tables: "scall", "ints[17]", "xdev_cnt[3]",
// "dev[2].io_act", "xdev[0].io_ops".  Returns nothing for an unknown name
// or an index out of range.
std::optional<size_t> fieldoffset(std::string_view path);

// One sample_record: SAMPLE_SIZE bytes, zero beyond what was read.
class SampleRecord {
public:
	std::span<uint8_t, SAMPLE_SIZE> bytes() { return b_; }
	std::span<const uint8_t, SAMPLE_SIZE> bytes() const { return b_; }

	uint32_t word(size_t off) const { return svadm::getle32(b_, off); }
	int32_t sword(size_t off) const { return svadm::getle32s(b_, off); }
	void setword(size_t off, uint32_t v) { svadm::putle32(b_, off, v); }
	void clear() { b_.fill(0); }

	// The marker code (MARK_RESTART, MARK_ENABLED, MARK_DISABLED), or 0
	// when the record is a sample.
	int32_t marker() const;

private:
	std::array<uint8_t, SAMPLE_SIZE> b_{};
};

// The framing read from (or to be written at) the start of a file.
struct ActHeader {
	bool firstform = true;
	uint32_t magic = MAGIC_A;    // first form only
	int32_t blocksize = SAMPLE_SIZE;
	int32_t n0 = 0;
	int32_t n1 = 0;

	// Offset of the first record: 16 in the first form, 8 in the second.
	size_t firstrecord() const { return firstform ? 16 : 8; }
};

// The header bytes of h: 16 in the first form, 8 in the second (whose
// block size follows from N0 and N1 and is not stored).
std::array<uint8_t, 16> encodeheader(const ActHeader& h, size_t& len);

// Fills a 48-byte lock_stat_record.  The name is cut to 26 characters so
// that it ends with a zero byte inside bytes 1 to 27.
void putlock(std::span<uint8_t> rec, std::string_view name, uint32_t id, uint32_t sleeps,
             uint32_t usp_sl, uint32_t sp_acq, uint32_t ksp_sl);

}  // namespace actrep

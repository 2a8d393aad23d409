/*
 * Finds the byte offsets of named sample fields, tells marker records from samples, and encodes
 * file headers and lock entries. Lookups scan the tables in record.h and give null or an empty
 * result when a name or index does not fit. Nothing here keeps state between calls.
 */
#include "record.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>

namespace actrep {

const FieldDesc* findfield(std::string_view name)
{
	for (const FieldDesc& f : sample_fields)
		if (f.name == name)
			return &f;
	return nullptr;
}

namespace {

// Reads "[N]" at the front of s; returns N and advances s, or nothing.
std::optional<size_t> readindex(std::string_view& s)
{
	if (s.empty() || s.front() != '[')
		return std::nullopt;
	size_t close = s.find(']');
	if (close == std::string_view::npos || close == 1)
		return std::nullopt;
	size_t n = 0;
	// The parse must end exactly at the bracket, so "[1x]" fails, as do a sign and a number too
	// large for size_t.
	auto [p, ec] = std::from_chars(s.data() + 1, s.data() + close, n);
	if (ec != std::errc() || p != s.data() + close)
		return std::nullopt;
	s.remove_prefix(close + 1);
	return n;
}

}  // namespace

std::optional<size_t> fieldoffset(std::string_view path)
{
	size_t cut = path.find_first_of("[.");
	const FieldDesc* f = findfield(path.substr(0, cut));
	if (!f)
		return std::nullopt;
	std::string_view rest = cut == std::string_view::npos ? std::string_view() : path.substr(cut);
	// A bare array name means its first word, so "ints" gives 1948; a device table needs both an
	// index and an entry field.
	if (rest.empty())
		return f->kind == FieldKind::devtable ? std::nullopt : std::optional<size_t>(f->off);
	std::optional<size_t> i = readindex(rest);
	if (!i || *i >= f->count)
		return std::nullopt;
	if (f->kind != FieldKind::devtable)
		return rest.empty() ? std::optional<size_t>(f->off + 4 * *i) : std::nullopt;
	if (rest.empty() || rest.front() != '.')
		return std::nullopt;
	rest.remove_prefix(1);
	// For "dev[2].io_act" this gives 460 + 16 x 2 + 8 = 500.
	for (const DevFieldDesc& d : dev_fields)
		if (d.name == rest)
			return f->off + DEV_SIZE * *i + d.off;
	return std::nullopt;
}

int32_t SampleRecord::marker() const
{
	int32_t w = sword(0);
	// In a sample these words are the CPU counters, which can also be equal, all zero for
	// instance, so the value is tested too.
	if (sword(4) != w || sword(8) != w || sword(12) != w)
		return 0;
	if (w == MARK_RESTART || w == MARK_ENABLED || w == MARK_DISABLED)
		return w;
	return 0;
}

std::array<uint8_t, 16> encodeheader(const ActHeader& h, size_t& len)
{
	// The second form leaves the last 8 bytes zero; len tells the caller how many bytes belong to
	// the header.
	std::array<uint8_t, 16> b{};
	if (h.firstform) {
		svadm::putle32(b, 0, h.magic);
		svadm::putle32(b, 4, static_cast<uint32_t>(h.blocksize));
		svadm::putle32(b, 8, static_cast<uint32_t>(h.n0));
		svadm::putle32(b, 12, static_cast<uint32_t>(h.n1));
		len = 16;
	} else {
		svadm::putle32(b, 0, static_cast<uint32_t>(h.n0));
		svadm::putle32(b, 4, static_cast<uint32_t>(h.n1));
		len = 8;
	}
	return b;
}

void putlock(std::span<uint8_t> rec, std::string_view name, uint32_t id, uint32_t sleeps,
             uint32_t usp_sl, uint32_t sp_acq, uint32_t ksp_sl)
{
	assert(rec.size() >= LOCK_SIZE);
	// Clearing first supplies the zero byte that ends the name and wipes old text beyond a shorter
	// one.
	std::fill(rec.begin(), rec.begin() + LOCK_SIZE, 0);
	size_t n = std::min(name.size(), LOCK_NAME_SIZE - 1);
	std::memcpy(rec.data() + LOCK_NAME, name.data(), n);
	svadm::putle32(rec, LOCK_SLEEPS, sleeps);
	svadm::putle32(rec, LOCK_USP_SL, usp_sl);
	svadm::putle32(rec, LOCK_SP_ACQ, sp_acq);
	svadm::putle32(rec, LOCK_KSP_SL, ksp_sl);
	svadm::putle32(rec, LOCK_ID, id);
}

}  // namespace actrep

// actrep's number formatting, all of it: printf formats read once at
// compile time, the values a report line is made of, and the line writer
// that turns the two into text exactly as printf would.
//
// A section hands the writer a Format (" %7.2f %7.0f\n") and the cells it
// converts, in order; the writer copies the literal text between the
// conversions and converts each cell.  Nothing else in actrep formats a
// number, so a faster conversion changes this file and line.cpp only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "numfmt.h"

namespace actrep {

// One value of a report line: a floating-point number (%f), an integer
// (%d, %ld, %llu) or a text (%s: a name, a title, or the blank of a
// column that has no value).  col is the column of the section the value
// belongs to, counted as the section's rate-mode titles count them; -1
// marks a cell that is part of a name or a label rather than a value.
// Sixteen bytes: a device line hands over eight of these.
struct Cell {
	enum class Kind : uint8_t { real, integer, text };
	Kind kind = Kind::real;
	int8_t col = -1;
	uint32_t len = 0;   // of a text
	union {
		double x = 0;
		int64_t i;
		const char* p;   // a text's characters
	};

	static constexpr Cell real(double v, int col = -1)
	{
		Cell c;
		c.col = static_cast<int8_t>(col);
		c.x = v;
		return c;
	}
	static constexpr Cell integer(int64_t v, int col = -1)
	{
		Cell c;
		c.kind = Kind::integer;
		c.col = static_cast<int8_t>(col);
		c.i = v;
		return c;
	}
	// A text of at most 4 GB, as every name and title is.
	static constexpr Cell text(std::string_view v, int col = -1)
	{
		Cell c;
		c.kind = Kind::text;
		c.col = static_cast<int8_t>(col);
		c.len = static_cast<uint32_t>(v.size());
		c.p = v.data();
		return c;
	}
	std::string_view s() const { return kind == Kind::text ? std::string_view(p, len) : std::string_view(); }
	// A value for the export: a number, whichever kind it is printed as.
	bool isvalue() const { return col >= 0 && kind != Kind::text; }
	double value() const { return kind == Kind::integer ? static_cast<double>(i) : x; }
};
static_assert(sizeof(Cell) == 16);

// A printf format, taken apart when the program is compiled: literal
// pieces, each followed by at most one conversion.  Understands what the
// report formats use: the flag '-', a width, a precision, the length
// modifiers l and ll, and the conversions d, i, u, f, s and %%.
class Format {
public:
	static constexpr size_t MAXPIECES = 16;
	// A literal piece up to LITERAL_COPY characters is copied as one
	// fixed-size block; the text is kept with that many bytes to spare
	// after it, so the block never reads past its end.
	static constexpr size_t LITERAL_COPY = 16;
	static constexpr size_t MAXTEXT = 128;

	// How the line writer converts a piece's cell when the cell is of the
	// kind the conversion names: the common forms directly (twodigits is
	// "%.2d" of 0 to 99, as in the time stamps), the others (and a cell of
	// another kind) through the general path.
	enum class Op : uint8_t { none, fixed0, fixed1, fixed2, fixed3, right, left, twodigits, textright, textleft, general };

	struct Piece {
		uint16_t off = 0, len = 0;  // the literal text before the conversion
		char conv = 0;              // 'd', 'u', 'f', 's', or 0 for none
		bool left = false;          // '-'
		int16_t width = -1;         // -1: none
		int16_t prec = -1;          // -1: none
		Op op = Op::none;
	};

	consteval Format(const char* f)
	{
		size_t len = 0;
		while (f[len])
			++len;
		if (len + LITERAL_COPY > MAXTEXT)
			throw "report format too long";
		for (size_t k = 0; k < len; ++k)
			text_[k] = f[k];
		size_t i = 0;
		Piece cur;
		cur.off = 0;
		while (f[i]) {
			if (f[i] != '%') {
				++i;
				continue;
			}
			cur.len = static_cast<uint16_t>(i - cur.off);
			++i;
			if (f[i] == '%') {
				// The second '%' begins the next literal piece.
				add(cur);
				cur = Piece{};
				cur.off = static_cast<uint16_t>(i);
				++i;
				continue;
			}
			if (f[i] == '-') {
				cur.left = true;
				++i;
			}
			if (f[i] >= '0' && f[i] <= '9') {
				cur.width = 0;
				while (f[i] >= '0' && f[i] <= '9')
					cur.width = static_cast<int16_t>(cur.width * 10 + (f[i++] - '0'));
			}
			if (f[i] == '.') {
				++i;
				cur.prec = 0;
				while (f[i] >= '0' && f[i] <= '9')
					cur.prec = static_cast<int16_t>(cur.prec * 10 + (f[i++] - '0'));
			}
			while (f[i] == 'l')
				++i;
			switch (f[i]) {
			case 'd':
			case 'i':
				cur.conv = 'd';
				break;
			case 'u':
			case 'f':
			case 's':
				cur.conv = f[i];
				break;
			default:
				throw "unsupported conversion in a report format";
			}
			++i;
			add(cur);
			cur = Piece{};
			cur.off = static_cast<uint16_t>(i);
		}
		cur.len = static_cast<uint16_t>(i - cur.off);
		if (cur.len)
			add(cur);
		room_ = LITERAL_COPY;
		for (size_t k = 0; k < n_; ++k) {
			Piece& p = p_[k];
			room_ += p.len + (p.conv ? FIELD_ROOM : 0);
			nconv_ += p.conv ? 1 : 0;
			p.op = p.conv ? Op::general : Op::none;
			if (p.conv == 'f' && !p.left && p.width <= FIELD_WIDTH_MAX && p.prec >= 0 && p.prec <= 3)
				p.op = static_cast<Op>(static_cast<int>(Op::fixed0) + p.prec);
			else if (p.conv == 'd' && (p.prec < 0 || p.prec == 1) && p.width <= FIELD_WIDTH_MAX)
				p.op = p.left ? Op::left : Op::right;
			else if (p.conv == 'd' && p.prec == 2 && p.width <= 2)
				p.op = Op::twodigits;
			else if (p.conv == 's' && p.prec < 0 && p.width <= FIELD_WIDTH_MAX)
				p.op = p.left ? Op::textleft : Op::textright;
		}
	}

	std::span<const Piece> pieces() const { return std::span<const Piece>(p_).first(n_); }
	std::string_view literal(const Piece& p) const { return std::string_view(text_.data() + p.off, p.len); }
	// The number of cells the format converts.
	constexpr size_t conversions() const { return nconv_; }
	const char* text() const { return text_.data(); }
	// The most a line of this format takes apart from its text cells:
	// its literal text, a block's spare copy, and a number's room for
	// every other conversion.
	size_t room() const { return room_; }

private:
	consteval void add(const Piece& p)
	{
		if (n_ == MAXPIECES)
			throw "report format too long";
		p_[n_++] = p;
	}

	std::array<char, MAXTEXT> text_{};   // the format, then zeros
	size_t n_ = 0;
	size_t room_ = 0;
	size_t nconv_ = 0;
	std::array<Piece, MAXPIECES> p_{};
};

// Report lines built in place and written to standard output in large
// pieces: what is built goes out when put() is called or when the buffer
// would overflow.  Each conversion prints exactly what printf prints for
// the same format; numbers go through numfmt.h's fast conversions.
class Line {
public:
	// Appends the text of format with cells converted in order; a cell
	// missing at the end converts as an empty text.
	Line& format(const Format& f, std::span<const Cell> cells);

	// The conversions one by one, each with the blank before it that the
	// report formats put there: " %*.*f", " %*ld", " %*s".
	Line& f(double v, int width, int prec);
	Line& d(long v, int width);
	Line& s(const char* text, int width);
	Line& text(std::string_view t);       // t as it stands

	// Writes what is built to standard output.
	void put();
	// What is built and not yet written.
	std::string_view view() const { return std::string_view(b_.data(), n_); }

private:
	void real(double v, int width, int prec, bool left);
	void integer(int64_t v, bool isunsigned, int width, int prec, bool left);
	// A text longer than the buffer, straight out.
	Line& longtext(std::string_view t);
	// A line whose cells are fewer than its conversions.
	Line& formatshort(const Format& f, std::span<const Cell> cells);
	// Converts cell by the common forms of piece p straight into out, in
	// the room of the format; returns the characters written, or 0 when
	// the cell is left to the general conversions.
	static size_t quick(char* out, const Format::Piece& p, const Cell& cell);
	// One cell of piece p through the general conversions.
	void cell1(const Format::Piece& p, const Cell& c);
	// The rarer forms: left-justified, very wide, or zero-filled.
	void padreal(double v, int width, int prec, bool left);
	void padinteger(int64_t v, bool isunsigned, int width, int prec, bool left);
	void str(std::string_view t, int width, int prec, bool left);
	void pad(std::string_view t, int width, bool left);
	// Makes room for n more characters, writing out what is built when
	// they would not fit.
	void room(size_t n)
	{
		if (n_ + n > b_.size())
			put();
	}
	// The room a conversion writes into, at the end of what is built.
	std::span<char, FIELD_ROOM> field() { return std::span<char, FIELD_ROOM>(b_.data() + n_, FIELD_ROOM); }

	// Several intervals' lines of a busy day's report; more than the
	// room of the longest format.
	std::array<char, 16 * 1024> b_;
	static_assert(16 + Format::MAXPIECES * (Format::MAXTEXT + FIELD_ROOM) < 16 * 1024);
	size_t n_ = 0;
};

// Inline, so that a literal's length is known where it is copied.
inline Line& Line::text(std::string_view t)
{
	if (t.size() > b_.size())
		return longtext(t);
	room(t.size());
	std::memcpy(b_.data() + n_, t.data(), t.size());
	n_ += t.size();
	return *this;
}

}  // namespace actrep

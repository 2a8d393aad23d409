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
#include <utility>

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

class Line;

// A format's text as a template argument: see Format::unrolled.
template <size_t N>
struct FormatText {
	std::array<char, N> s{};
	consteval FormatText(const char (&t)[N])
	{
		for (size_t i = 0; i < N; ++i)
			s[i] = t[i];
	}
};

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

	// The format of a line printed by the hundred thousand in a day's
	// report: the same format, with a writer made for it when the program
	// is compiled, which converts its pieces one after the other without
	// looking them up (Line::format uses it).
	template <FormatText T>
	static consteval Format unrolled();

	constexpr std::span<const Piece> pieces() const { return std::span<const Piece>(p_).first(n_); }
	constexpr Piece piece(size_t k) const { return p_[k]; }
	std::string_view literal(const Piece& p) const { return std::string_view(text_.data() + p.off, p.len); }
	// The number of cells the format converts.
	constexpr size_t conversions() const { return nconv_; }
	constexpr const char* text() const { return text_.data(); }
	// The most a line of this format takes apart from its text cells:
	// its literal text, a block's spare copy, and a number's room for
	// every other conversion.
	constexpr size_t room() const { return room_; }
	// An unrolled format's writer, or null.
	using Writer = void (*)(Line&, std::span<const Cell>);
	constexpr Writer writer() const { return writer_; }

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
	Writer writer_ = nullptr;
};

// Report lines built in place and written to standard output in large
// pieces: what is built goes out when put() is called or when the buffer
// would overflow.  Each conversion prints exactly what printf prints for
// the same format; numbers go through numfmt.h's fast conversions.
class Line {
public:
	// Appends the text of format with cells converted in order; a cell
	// missing at the end converts as an empty text.
	Line& format(const Format& f, std::span<const Cell> cells)
	{
		if (Format::Writer w = f.writer())
			w(*this, cells);
		else
			interpret(f, cells);
		return *this;
	}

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
	// format() of a format that is not unrolled: its pieces looked up
	// one by one.
	void interpret(const Format& f, std::span<const Cell> cells);
	// A line whose cells are fewer than its conversions.
	void formatshort(const Format& f, std::span<const Cell> cells);
	// Converts cell by the common forms of piece p straight into out, in
	// the room of the format; returns the characters written, or 0 when
	// the cell is left to the general conversions.
	static size_t quick(char* out, const Format::Piece& p, const Cell& cell);
	// Appends the literal of piece p and converts its cell, if it has
	// one, at out, which then points past them; the cell pointer moves on.
	void piece(const Format& f, const Format::Piece& p, char*& out, const Cell*& c);
	// The same for a piece known when the program is compiled.
	template <Format::Piece P>
	[[gnu::always_inline]] void piece(const Format& f, char*& out, const Cell*& c)
	{
		piece(f, P, out, c);
	}
	// The writer of an unrolled format.
	template <FormatText T>
	static void unrolledline(Line& line, std::span<const Cell> cells);
	template <FormatText T>
	friend consteval Format Format::unrolled();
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

[[gnu::always_inline]] inline size_t Line::quick(char* out, const Format::Piece& p, const Cell& cell)
{
	std::span<char, FIELD_ROOM> field(out, FIELD_ROOM);
	int width = std::max<int>(p.width, 0);
	size_t n = 0;
	if (cell.kind == Cell::Kind::real) {
		switch (p.op) {
		case Format::Op::fixed0:
			n = numfmt::shortfield<0>(out, cell.x, width);
			break;
		case Format::Op::fixed1:
			n = numfmt::shortfield<1>(out, cell.x, width);
			break;
		case Format::Op::fixed2:
			n = numfmt::shortfield<2>(out, cell.x, width);
			break;
		case Format::Op::fixed3:
			n = numfmt::shortfield<3>(out, cell.x, width);
			break;
		default:
			return 0;
		}
		return n ? n : generalfield(field, cell.x, width, p.prec);
	}
	if (cell.kind == Cell::Kind::integer) {
		switch (p.op) {
		case Format::Op::right:
			return intfield(field, cell.i, width);
		case Format::Op::left:
			n = intfield(field, cell.i, 0);
			numfmt::blanks(out + n, static_cast<size_t>(width));   // the room holds the widest field
			return std::max(n, static_cast<size_t>(width));
		case Format::Op::twodigits:
			if (cell.i < 0 || cell.i > 99)
				return 0;
			std::memcpy(out, &numfmt::pairs[static_cast<size_t>(cell.i) * 2], 2);
			return 2;
		default:
			return 0;
		}
	}
	if ((p.op == Format::Op::textright || p.op == Format::Op::textleft) && cell.len <= FIELD_ROOM - FIELD_WIDTH_MAX) {
		// A name or a title, padded on its side within the room.
		size_t len = cell.len;
		size_t w = std::max(static_cast<size_t>(width), len);
		numfmt::blanks(out, static_cast<size_t>(width));
		numfmt::blanks(out + len, static_cast<size_t>(width));
		std::memcpy(p.op == Format::Op::textleft ? out : out + w - len, cell.p, len);
		return w;
	}
	return 0;
}

[[gnu::always_inline]] inline void Line::piece(const Format& f, const Format::Piece& p, char*& out, const Cell*& c)
{
	// The literal pieces are short: one fixed-size copy, of which only
	// the piece counts.
	if (p.len <= Format::LITERAL_COPY)
		std::memcpy(out, f.text() + p.off, Format::LITERAL_COPY);
	else
		std::memcpy(out, f.text() + p.off, p.len);
	out += p.len;
	if (p.op == Format::Op::none)
		return;
	const Cell& cell = *c++;
	if (size_t n = quick(out, p, cell)) {
		out += n;
		return;
	}
	// Numbers in the rarer forms, and cells of another kind than the
	// conversion's: through the general path, with room made afresh for
	// what follows.
	n_ = static_cast<size_t>(out - b_.data());
	cell1(p, cell);
	room(f.room());
	out = b_.data() + n_;
}

template <FormatText T>
struct Unrolled {
	static constexpr Format format{T.s.data()};
};

template <FormatText T>
void Line::unrolledline(Line& line, std::span<const Cell> cells)
{
	constexpr const Format& f = Unrolled<T>::format;
	if (cells.size() < f.conversions()) {
		line.formatshort(f, cells);
		return;
	}
	line.room(f.room());
	char* out = line.b_.data() + line.n_;
	const Cell* c = cells.data();
	// Each piece with its values known: the compiler keeps only the code
	// of its own conversion.
	[&]<size_t... K>(std::index_sequence<K...>) {
		(line.piece<f.piece(K)>(f, out, c), ...);
	}(std::make_index_sequence<f.pieces().size()>());
	line.n_ = static_cast<size_t>(out - line.b_.data());
}

template <FormatText T>
consteval Format Format::unrolled()
{
	Format f(T.s.data());
	f.writer_ = &Line::unrolledline<T>;
	return f;
}

// " %7.2f\n"_unrolled is Format::unrolled<" %7.2f\n">(), for the tables
// of report lines.
template <FormatText T>
consteval Format operator""_unrolled()
{
	return Format::unrolled<T>();
}

}  // namespace actrep

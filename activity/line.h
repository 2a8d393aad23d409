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
#include <span>
#include <string_view>

namespace actrep {

// One value of a report line: a floating-point number (%f), an integer
// (%d, %ld, %llu) or a text (%s: a name, a title, or the blank of a
// column that has no value).  col is the column of the section the value
// belongs to, counted as the section's rate-mode titles count them; -1
// marks a cell that is part of a name or a label rather than a value.
struct Cell {
	enum class Kind : uint8_t { real, integer, text };
	Kind kind = Kind::real;
	int8_t col = -1;
	double x = 0;
	int64_t i = 0;
	std::string_view s;

	static constexpr Cell real(double v, int col = -1) { return {Kind::real, static_cast<int8_t>(col), v, 0, {}}; }
	static constexpr Cell integer(int64_t v, int col = -1)
	{
		return {Kind::integer, static_cast<int8_t>(col), 0, v, {}};
	}
	static constexpr Cell text(std::string_view v, int col = -1)
	{
		return {Kind::text, static_cast<int8_t>(col), 0, 0, v};
	}
	// A value for the export: a number, whichever kind it is printed as.
	bool isvalue() const { return col >= 0 && kind != Kind::text; }
	double value() const { return kind == Kind::integer ? static_cast<double>(i) : x; }
};

// A printf format, taken apart when the program is compiled: literal
// pieces, each followed by at most one conversion.  Understands what the
// report formats use: the flag '-', a width, a precision, the length
// modifiers l and ll, and the conversions d, i, u, f, s and %%.
class Format {
public:
	static constexpr size_t MAXPIECES = 16;

	struct Piece {
		uint16_t off = 0, len = 0;  // the literal text before the conversion
		char conv = 0;              // 'd', 'u', 'f', 's', or 0 for none
		bool left = false;          // '-'
		int16_t width = -1;         // -1: none
		int16_t prec = -1;          // -1: none
	};

	consteval Format(const char* f) : text_(f)
	{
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
	}

	std::span<const Piece> pieces() const { return std::span<const Piece>(p_).first(n_); }
	std::string_view literal(const Piece& p) const { return std::string_view(text_ + p.off, p.len); }
	// The number of cells the format converts.
	constexpr size_t conversions() const
	{
		size_t c = 0;
		for (size_t k = 0; k < n_; ++k)
			c += p_[k].conv != 0;
		return c;
	}
	const char* text() const { return text_; }

private:
	consteval void add(const Piece& p)
	{
		if (n_ == MAXPIECES)
			throw "report format too long";
		p_[n_++] = p;
	}

	const char* text_;
	size_t n_ = 0;
	std::array<Piece, MAXPIECES> p_{};
};

// A report line built in place and written to standard output at once.
// Each conversion prints exactly what printf prints for the same format.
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

	// Writes the line to standard output.
	void put();
	// What is built and not yet written.
	std::string_view view() const { return std::string_view(b_.data(), n_); }

private:
	void real(double v, int width, int prec, bool left);
	void integer(int64_t v, bool isunsigned, int width, int prec, bool left);
	void str(std::string_view t, int width, int prec, bool left);
	void pad(std::string_view t, int width, bool left);
	std::array<char, 1024> b_;
	size_t n_ = 0;
};

}  // namespace actrep

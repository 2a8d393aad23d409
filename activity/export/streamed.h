// What the formats written row by row as the values come (CSV, JSON
// Lines) share: the text buffer on the output, flushed after every
// interval and marker in live mode so that a reader follows the run, and
// each column's title quoted once, as the format quotes a text.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "writers.h"

namespace actexport {

class Streamed : public FormatWriter {
public:
	using Quote = std::string (*)(std::string_view);

	Streamed(const WriterSetup& w, Quote quote);

	void endinterval(const When&) override { followed(); }
	bool finish() override;

protected:
	// The column's title, quoted.
	std::string_view title(const Section& sec, int col);
	// After a marker or an interval: in live mode, out to the reader.
	void followed();

	Quote quote_;
	std::string host_;   // quoted
	Text text_;

private:
	Output& out_;
	bool live_;
	std::array<std::vector<std::string>, 256> titles_;
};

}  // namespace actexport

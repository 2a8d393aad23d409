/*
 * Rows gather in text_, which is emptied into the output's stream before that stream is itself
 * flushed or committed.
 */
#include "streamed.h"

namespace actexport {

Streamed::Streamed(const WriterSetup& w, Quote quote)
	: quote_(quote), host_(quote(w.host)), text_(w.out.stream()), out_(w.out), live_(w.live)
{
}

bool Streamed::finish()
{
	text_.flush();
	return out_.commit(text_.error());
}

std::string_view Streamed::title(const Section& sec, int col)
{
	// The cast keeps a negative char from indexing outside the 256 entries.
	std::vector<std::string>& t = titles_[static_cast<unsigned char>(sec.letter)];
	if (t.empty())
		for (const Column& c : columns(sec))
			t.push_back(quote_(c.title));
	// The view stays valid because a section's titles are filled once, then left alone.
	return t[static_cast<size_t>(col)];
}

void Streamed::followed()
{
	if (!live_)
		return;
	text_.flush();
	std::fflush(out_.stream());
}

}  // namespace actexport

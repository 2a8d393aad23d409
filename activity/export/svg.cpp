#include "svg.h"

namespace actexport {

std::unique_ptr<FormatWriter> svgwriter(const WriterSetup& w)
{
	return csvwriter(w);
}

}  // namespace actexport

// The SVG plot of the day.
#pragma once

#include "writers.h"

namespace actexport {

std::unique_ptr<FormatWriter> svgwriter(const WriterSetup& w);

}  // namespace actexport

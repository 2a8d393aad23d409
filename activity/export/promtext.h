// What the two Prometheus formats share: a family's HELP and TYPE lines
// and a sample's name and labels.
#pragma once

#include <string>
#include <string_view>

#include "exporter.h"
#include "output.h"

namespace actexport {

// "# HELP name title (actexport -x)" and "# TYPE name gauge".
void familyhead(Text& t, const Section& sec, const Column& col);

// name{host="...",instance="..."}, the instance label only when there is
// one.  Label values are escaped as the format wants.
std::string seriesname(const Column& col, std::string_view host, std::string_view instance);

}  // namespace actexport

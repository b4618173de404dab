#pragma once

#include "base/Dates.hpp"

#include <string>

namespace murla::MacDiagnosticExportCopy {

// "Murla-Linux-Diagnostics-yyyyMMdd-HHmmss.zip", the time in UTC with Western digits whatever
// the user's time zone and locale.
std::string suggestedFileName(Timestamp now);

} // namespace murla::MacDiagnosticExportCopy

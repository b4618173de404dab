/*
 * Builds the zip file name for a diagnostics export from a time, by plain calendar arithmetic.
 */
#include "app/diagnostics/MacDiagnosticExportCopy.hpp"

#include <chrono>
#include <cstdio>

namespace murla::MacDiagnosticExportCopy {

std::string suggestedFileName(Timestamp now) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(now);
    // Rounds down, so even a time before 1970 falls on its own day and leaves a time of day that
    // is not negative.
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[64];
    std::snprintf(text, sizeof text, "Murla-Linux-Diagnostics-%04d%02u%02u-%02d%02d%02d.zip",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace murla::MacDiagnosticExportCopy

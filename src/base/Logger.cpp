/*
 * Sends each line to journald and falls back to stderr when the journal socket is missing or the
 * send fails. A second logger keeps lines in memory behind its own mutex.
 */
#include "base/Logger.hpp"

#include "base/AppPaths.hpp"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace murla {

namespace {

// syslog(3) priorities.
int journalPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return 7;
    case LogLevel::info:
        return 6;
    case LogLevel::notice:
        return 5;
    case LogLevel::error:
        return 3;
    case LogLevel::fault:
        return 2;
    }
    return 6;
}

} // namespace

SystemLogger::SystemLogger(std::filesystem::path journalSocket)
    : journalSocket_(std::move(journalSocket)) {}

// The socket is checked first because sd_journal_send also reports success when no journald is
// there, which would lose the line. Each "%.*s" takes an explicit length since the views need not
// end in a null.
void SystemLogger::log(LogCategory category, LogLevel level, std::string_view line) {
    const std::string_view categoryName = rawValue(category);
    // Lines and category names are passed as arguments, never as the format, so a '%' in a line
    // is printed as it stands.
    if (::access(journalSocket_.c_str(), F_OK) == 0 &&
        sd_journal_send("MESSAGE=%.*s", static_cast<int>(line.size()), line.data(), "PRIORITY=%d",
                        journalPriority(level), "SYSLOG_IDENTIFIER=%.*s",
                        static_cast<int>(kApplicationId.size()), kApplicationId.data(),
                        "CATEGORY=%.*s", static_cast<int>(categoryName.size()), categoryName.data(),
                        nullptr) >= 0) {
        return;
    }
    std::string text;
    // The 4 covers "[", "] " and the newline.
    text.reserve(line.size() + categoryName.size() + 4);
    text.append("[").append(categoryName).append("] ").append(line).append("\n");
    // The text is complete before the lock is taken, so the lock covers just the output and keeps
    // lines of different threads from mixing.
    std::lock_guard lock(stderrMutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

SystemLogger& SystemLogger::shared() {
    static SystemLogger logger;
    return logger;
}

void CapturingLogger::log(LogCategory category, LogLevel level, std::string_view line) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{category, level, std::string(line)});
}

// Returns a copy, so the caller can read it while other threads go on logging.
std::vector<CapturingLogger::Entry> CapturingLogger::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

} // namespace murla

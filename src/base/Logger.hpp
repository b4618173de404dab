#pragma once

// Log lines go to journald (SYSLOG_IDENTIFIER = application id, CATEGORY field) and to stderr
// when journald is not reachable. Callers pass fixed-format lines; the logger adds nothing of its
// own. No caller logs tokens, codes, keys, transcripts, selections or clipboard content.

#include "base/Enum.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

enum class LogCategory { network, lifecycle, localModel };
enum class LogLevel { debug, info, notice, error, fault };

template <> struct EnumTable<LogCategory> {
    static constexpr std::array entries{
        EnumEntry{LogCategory::network, "network"},
        EnumEntry{LogCategory::lifecycle, "lifecycle"},
        EnumEntry{LogCategory::localModel, "local-model"},
    };
};

template <> struct EnumTable<LogLevel> {
    static constexpr std::array entries{
        EnumEntry{LogLevel::debug, "debug"},   EnumEntry{LogLevel::info, "info"},
        EnumEntry{LogLevel::notice, "notice"}, EnumEntry{LogLevel::error, "error"},
        EnumEntry{LogLevel::fault, "fault"},
    };
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(LogCategory category, LogLevel level, std::string_view line) = 0;

    void info(LogCategory category, std::string_view line) { log(category, LogLevel::info, line); }
    void error(LogCategory category, std::string_view line) {
        log(category, LogLevel::error, line);
    }
};

// journald, else stderr.
class SystemLogger final : public Logger {
public:
    SystemLogger() = default;
    // Looks for journald at `journalSocket` instead of its standard place; tests pass a missing
    // path to see the stderr form.
    explicit SystemLogger(std::filesystem::path journalSocket);

    void log(LogCategory category, LogLevel level, std::string_view line) override;
    static SystemLogger& shared();

private:
    std::filesystem::path journalSocket_ = "/run/systemd/journal/socket";
    std::mutex stderrMutex_;
};

// Keeps every line, for tests.
class CapturingLogger final : public Logger {
public:
    struct Entry {
        LogCategory category;
        LogLevel level;
        std::string line;
        bool operator==(const Entry&) const = default;
    };
    void log(LogCategory category, LogLevel level, std::string_view line) override;
    std::vector<Entry> entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace murla

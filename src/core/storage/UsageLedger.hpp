#pragma once

// The local, content-free record of what each dictation, rewrite and cloud job cost: sizes, debited
// cloud units, provider and model, a latency bucket, an error class and the reported quota. No
// text the user dictated or selected is ever stored here.

#include "base/AppPaths.hpp"
#include "base/Clock.hpp"
#include "base/Dates.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murla {

struct UsageQuotaRemaining {
    std::optional<std::int64_t> cloudEditUnits{};
    std::optional<std::int64_t> cloudVoiceSeconds{};
    std::optional<std::int64_t> styleRefinementMessages{};

    bool operator==(const UsageQuotaRemaining&) const = default;
};

OrderedJson toJson(const UsageQuotaRemaining& quota);
void fromJson(const JsonReader& reader, UsageQuotaRemaining& quota);

struct UsageLedgerEvent {
    Uuid id{};
    Timestamp date{};
    std::string kind; // dotted lower-case name, "cloud_voice.job.poll"
    std::optional<ProcessingMode> mode{};
    bool contentLeftDevice = false;
    std::optional<Text> provider{};
    std::optional<Text> model{};
    std::optional<Text> retentionClass{};
    std::optional<Text> dpaStatus{};
    std::int64_t inputCharacterCount = 0;
    std::int64_t outputCharacterCount = 0;
    std::int64_t wordEstimate = 0;
    std::int64_t voiceSeconds = 0;
    std::int64_t cloudEditUnits = 0;
    std::int64_t cloudVoiceSeconds = 0;
    std::int64_t cloudVoicePolishUnits = 0;
    std::int64_t styleRefinementMessages = 0;
    std::optional<std::string> latencyBucket{};
    std::optional<std::string> errorClass{};
    std::optional<UsageQuotaRemaining> quotaRemaining{};

    bool operator==(const UsageLedgerEvent&) const = default;

    // Negative sizes and units become 0; decoding keeps stored values.
    static UsageLedgerEvent make(UsageLedgerEvent fields);
    // "<500ms", "500ms-1.5s", "1.5s-5s", "5s+"; none for no or a negative latency.
    static std::optional<std::string> latencyBucketFor(std::optional<std::int64_t> milliseconds);

    // "provider/model", or the provider alone; none without a provider.
    std::optional<std::string> providerModelLabel() const;
    // One line such as "murla/gpt - 2 text units - ~12 words - <500ms".
    std::string metadataSummary() const;
};

OrderedJson toJson(const UsageLedgerEvent& event);
void fromJson(const JsonReader& reader, UsageLedgerEvent& event);

struct UsageProviderModelTotal {
    std::string provider;
    std::optional<std::string> model{};
    std::int64_t count = 0;
    std::int64_t cloudEditUnits = 0;
    std::int64_t cloudVoiceSeconds = 0;
    std::int64_t styleRefinementMessages = 0;

    bool operator==(const UsageProviderModelTotal&) const = default;
    std::string id() const;
    std::string label() const;
};

struct UsageLatencyBucketTotal {
    std::string bucket;
    std::int64_t count = 0;
    std::int64_t localCount = 0;
    std::int64_t cloudCount = 0;

    bool operator==(const UsageLatencyBucketTotal&) const = default;
    const std::string& id() const { return bucket; }
};

struct UsageLedgerSnapshot {
    std::int64_t totalEvents = 0;
    std::int64_t localEvents = 0;
    std::int64_t cloudEvents = 0;
    std::int64_t contentLeftDeviceEvents = 0;
    std::int64_t inputCharacterCount = 0;
    std::int64_t outputCharacterCount = 0;
    std::int64_t wordEstimate = 0;
    std::int64_t voiceSeconds = 0;
    std::int64_t cloudEditUnits = 0;
    std::int64_t cloudVoiceSeconds = 0;
    std::int64_t cloudVoicePolishUnits = 0;
    std::int64_t styleRefinementMessages = 0;
    std::int64_t errorEvents = 0;
    std::vector<UsageProviderModelTotal> providerModelUsage{};
    std::vector<UsageLatencyBucketTotal> latencyBuckets{};

    bool operator==(const UsageLedgerSnapshot&) const = default;

    // Sums saturate instead of overflowing on values from a damaged file.
    static UsageLedgerSnapshot of(const std::vector<UsageLedgerEvent>& events);
};

struct UsageLedgerAppendResult {
    std::vector<UsageLedgerEvent> events; // what was written, newest first
    // Where an undecodable ledger was moved before a fresh one was started.
    std::optional<std::filesystem::path> setAsideCorruptFile{};
};

class UsageLedgerStore final {
public:
    // $XDG_DATA_HOME/app.murla.Murla/usage/ledger.json
    static std::filesystem::path defaultFile(const AppPaths& paths);

    UsageLedgerStore(std::filesystem::path file, FileSystem& fileSystem,
                     const Clock& clock = SystemClock::shared());

    const std::filesystem::path& fileURL() const { return file_; }

    // The stored events, newest first; none when there is no file. Read and decoding errors pass.
    std::vector<UsageLedgerEvent> load();
    // Puts the event first and keeps the newest max(limit, 1). A ledger that cannot be decoded is
    // renamed "ledger.json.corrupt-<time>" and a fresh one started, so recording never stops for
    // good; a read error passes and writes nothing.
    UsageLedgerAppendResult append(const UsageLedgerEvent& event, std::int64_t limit);
    void clear();

private:
    std::vector<UsageLedgerEvent> decode(const std::string& stored) const;

    std::filesystem::path file_;
    FileSystem& fileSystem_;
    const Clock& clock_;
    std::mutex mutex_;
};

} // namespace murla

#pragma once

// The opt-in diagnostics: the user's consent for a limited window (basic up to one hour,
// enhanced up to 24 hours) and the content-free events recorded inside it, at most `limit` of
// them, both kept as data values in a preferences domain. There is no timer: once the window has
// passed, the next capture or export deletes the consent and every stored event.
//
// Used from the main thread only; every operation reads the preferences afresh.

#include "app/diagnostics/MacDiagnosticEvent.hpp"
#include "app/diagnostics/TelemetryEvent.hpp"
#include "base/BuildVersion.hpp"
#include "base/Bytes.hpp"
#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class Preferences;

enum class MacDiagnosticMode { basic, enhanced };

template <> struct EnumTable<MacDiagnosticMode> {
    static constexpr std::array entries{
        EnumEntry{MacDiagnosticMode::basic, "basic"},
        EnumEntry{MacDiagnosticMode::enhanced, "enhanced"},
    };
};

// The longest window a mode allows.
std::chrono::seconds longestDiagnosticWindow(MacDiagnosticMode mode);

struct MacDiagnosticConsent {
    MacDiagnosticMode mode = MacDiagnosticMode::basic;
    Timestamp enabledAt{};
    Timestamp expiresAt{}; // exclusive

    bool operator==(const MacDiagnosticConsent&) const = default;

    // enabledAt <= time < expiresAt
    bool isActive(Timestamp time) const;
    // enabledAt <= timestamp <= now
    bool contains(Timestamp timestamp, Timestamp now) const;
};

OrderedJson toJson(const MacDiagnosticConsent& consent);
void fromJson(const JsonReader& reader, MacDiagnosticConsent& consent);

struct MacDiagnosticPreviewSummary {
    std::int64_t eventCount = 0;
    std::vector<std::string> categories{}; // distinct raw values, sorted
    std::vector<std::string> outcomes{};
    std::vector<std::string> stages{}; // of the events that have one
    std::string redactionStatement{};

    bool operator==(const MacDiagnosticPreviewSummary&) const = default;

    static constexpr std::string_view kRedactionStatement =
        "Only timestamps, bounded categories, stages, outcomes, reason codes, and whether content "
        "left the device. No selected text, document names, URLs, clipboard data, prompts, "
        "credentials, audio, or file contents.";
};

// The one error of the diagnostics' own making.
class MacDiagnosticBundleError : public std::exception {
public:
    enum class Case { diagnosticsDisabled };

    explicit MacDiagnosticBundleError(Case errorCase = Case::diagnosticsDisabled)
        : case_(errorCase) {}
    Case errorCase() const { return case_; }
    std::string userMessage() const;
    const char* what() const noexcept override;

private:
    Case case_;
};

// The first member of an exported bundle.
struct MacDiagnosticBundleManifest {
    std::int64_t schemaVersion = 3;
    std::string platform = "linux";
    std::string appVersion;
    std::string buildNumber;
    Timestamp generatedAt{};
    MacDiagnosticMode mode = MacDiagnosticMode::basic;
    Timestamp consentExpiresAt{};
    std::optional<Timestamp> rangeStart{};
    std::optional<Timestamp> rangeEnd{};
    std::int64_t eventCount = 0;

    bool operator==(const MacDiagnosticBundleManifest&) const = default;
};

OrderedJson toJson(const MacDiagnosticBundleManifest& manifest);
void fromJson(const JsonReader& reader, MacDiagnosticBundleManifest& manifest);

class MacDiagnosticStore final {
public:
    static constexpr std::string_view kConsentKey = "murla.diagnostics.consent";
    static constexpr std::string_view kEventsKey = "murla.diagnostics.events";
    static constexpr std::int64_t kLimit = 500;

    // `defaults` must outlive the store.
    explicit MacDiagnosticStore(Preferences& defaults,
                                std::string consentKey = std::string(kConsentKey),
                                std::string eventsKey = std::string(kEventsKey),
                                std::int64_t limit = kLimit,
                                std::string appVersion = std::string(murla::appVersion()),
                                std::string buildNumber = std::string(murla::buildNumber()));

    const std::string& appVersion() const { return appVersion_; }
    const std::string& buildNumber() const { return buildNumber_; }

    // None when nothing is stored; a stored value that does not decode throws DecodingError.
    std::optional<MacDiagnosticConsent> consent() const;
    // Starts a new window of `durationSeconds`, held to 0 ... the mode's longest window, and
    // deletes the stored events.
    void enable(MacDiagnosticMode mode, double durationSeconds, Timestamp now);
    void disable();
    // Activity entries, mapped in list order, then as captureDiagnosticEvents.
    void capture(const std::vector<TelemetryEvent>& entries, Timestamp now);
    // Merges the events inside the window into the stored list, or deletes everything when the
    // window is not open. Decoding and encoding errors pass and change nothing.
    void captureDiagnosticEvents(const std::vector<MacDiagnosticEvent>& events, Timestamp now);
    // The stored list, unfiltered.
    std::vector<MacDiagnosticEvent> events() const;
    // Throws MacDiagnosticBundleError when the window is not open; deletes nothing.
    MacDiagnosticPreviewSummary preview(Timestamp now) const;
    // The ZIP bundle ("manifest.json", "events.jsonl"). A lapsed or missing consent deletes the
    // stored data and throws MacDiagnosticBundleError.
    Bytes archive(Timestamp now);

private:
    // The consent when it is active at `now`; otherwise none, after deleting both entries when
    // `purgeWhenClosed`.
    std::optional<MacDiagnosticConsent> openWindow(Timestamp now, bool purgeWhenClosed);
    std::vector<MacDiagnosticEvent> eventsInside(const MacDiagnosticConsent& consent,
                                                 Timestamp now) const;

    Preferences* defaults_;
    std::string consentKey_;
    std::string eventsKey_;
    std::int64_t limit_;
    std::string appVersion_;
    std::string buildNumber_;
};

} // namespace murla

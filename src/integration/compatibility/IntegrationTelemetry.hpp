#pragma once

// What the integration layer may report about one capture or apply without carrying any of the
// user's content: identifiers, versions, strategies, levels, codes, timings and a size class.

#include "base/Dates.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace murla {

enum class IntegrationOutcome { succeeded, refused, failed, rolledBack, indeterminate };

template <> struct EnumTable<IntegrationOutcome> {
    using O = IntegrationOutcome;
    static constexpr std::array entries{
        EnumEntry{O::succeeded, "succeeded"},
        EnumEntry{O::refused, "refused"},
        EnumEntry{O::failed, "failed"},
        EnumEntry{O::rolledBack, "rolled_back"},
        EnumEntry{O::indeterminate, "indeterminate"},
    };
};

struct IntegrationTelemetryEvent {
    Timestamp timestamp;
    Text murlaVersion;
    Text operatingSystemVersion;
    Text appBundleIdentifier;
    Text appVersion;
    AdapterID adapterID = AdapterID::captureOnly;
    std::optional<CaptureStrategyID> captureStrategy;
    std::optional<MutationStrategyID> mutationStrategy;
    std::optional<std::int64_t> configVersion; // of the compatibility registry in force
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    std::optional<IntegrationDiagnosticCode> diagnosticCode;
    IntegrationOutcome outcome = IntegrationOutcome::indeterminate;
    std::optional<std::int64_t> captureMilliseconds;
    std::optional<std::int64_t> applyMilliseconds;
    Text payloadSizeBucket; // a size class chosen by the producer, never the payload
    RichContentClass contentClass = RichContentClass::plainText;

    bool operator==(const IntegrationTelemetryEvent&) const = default;
};

struct DiagnosticBundlePreview {
    static constexpr std::string_view kRedactionStatement =
        "Contains compatibility identifiers, timings, support states, and error codes only. No "
        "selected text, window titles, URLs, clipboard payloads, prompts, credentials, or private "
        "document data.";

    Timestamp generatedAt;
    Text murlaVersion;
    Text operatingSystemVersion;
    std::vector<IntegrationTelemetryEvent> records; // in the order given
    Text redactionStatement;                        // as stored when read back

    DiagnosticBundlePreview() = default;
    // Sets the fixed redaction statement.
    DiagnosticBundlePreview(Timestamp generatedAt, Text murlaVersion, Text operatingSystemVersion,
                            std::vector<IntegrationTelemetryEvent> records);

    bool operator==(const DiagnosticBundlePreview&) const = default;
};

// Keys are the field names; an absent optional is left out and reads back from a missing or null
// key. Dates are ISO 8601 (UTC, whole seconds; a fraction is accepted on reading).
OrderedJson toJson(const IntegrationTelemetryEvent& event);
void fromJson(const JsonReader& reader, IntegrationTelemetryEvent& event);
OrderedJson toJson(const DiagnosticBundlePreview& preview);
void fromJson(const JsonReader& reader, DiagnosticBundlePreview& preview);

} // namespace murla

#pragma once

// Certification evidence: which host, version, system, surface and content class passed or
// failed which scenario, and the support level such a run justifies. The newest evidence for a
// host decides what may be claimed for it.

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

struct CertificationRecord {
    Text id;
    Text bundleIdentifier;
    Text appVersion;
    Text operatingSystemVersion;
    Text surfaceCategory;
    RichContentClass contentClass = RichContentClass::plainText;
    CaptureStrategyID captureStrategy = CaptureStrategyID::publicAXRange;
    MutationStrategyID mutationStrategy = MutationStrategyID::copyOnly;
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    Timestamp evidenceTimestamp;
    Text scenarioID;
    bool passed = false;
    std::optional<IntegrationDiagnosticCode> diagnosticCode;

    bool operator==(const CertificationRecord&) const = default;
};

struct CertificationManifest {
    std::int64_t schemaVersion = 0;           // stored, not interpreted
    std::vector<CertificationRecord> records; // the order breaks ties between equal timestamps

    // The level the newest matching record justifies, none when there is no match or the newest
    // one failed (a newer failure withdraws an older pass). Every text compares exactly.
    std::optional<IntegrationSupportLevel> supportClaim(std::string_view bundleIdentifier,
                                                        std::string_view appVersion,
                                                        std::string_view operatingSystemVersion,
                                                        std::string_view surfaceCategory,
                                                        RichContentClass contentClass) const;

    // The newest record for one host version, system, surface and content class, passed or not:
    // of equal timestamps the first listed.
    const CertificationRecord* newestRecord(std::string_view bundleIdentifier,
                                            std::string_view appVersion,
                                            std::string_view operatingSystemVersion,
                                            std::string_view surfaceCategory,
                                            RichContentClass contentClass) const;

    // No evidence at all, or any failed record, blocks every release claim.
    bool blocksReleaseClaims() const;

    bool operator==(const CertificationManifest&) const = default;
};

// Dates as ISO 8601 (UTC, whole seconds); a fraction is accepted on reading.
OrderedJson toJson(const CertificationRecord& record);
void fromJson(const JsonReader& reader, CertificationRecord& record);
OrderedJson toJson(const CertificationManifest& manifest);
void fromJson(const JsonReader& reader, CertificationManifest& manifest);

} // namespace murla

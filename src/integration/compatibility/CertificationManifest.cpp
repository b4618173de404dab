/*
 * Answers what certification evidence allows to be claimed, and converts that evidence to and from
 * JSON. A support claim first looks up the newest record matching the host, version, system,
 * surface and content class, then checks whether that run passed. The release check is separate
 * and looks at the whole record list. Unlike the bodies in core/wire, these documents use
 * camelCase keys.
 */
#include "integration/compatibility/CertificationManifest.hpp"

#include "base/JsonCoding.hpp"

#include <algorithm>

namespace murla {

// One pass over the unsorted records. The result points into the records vector, so it is valid
// only while the manifest lives and the vector is unchanged; it is null when nothing matches.
const CertificationRecord*
CertificationManifest::newestRecord(std::string_view bundleIdentifier, std::string_view appVersion,
                                    std::string_view operatingSystemVersion,
                                    std::string_view surfaceCategory,
                                    RichContentClass contentClass) const {
    const CertificationRecord* newest = nullptr;
    for (const auto& record : records) {
        // The passed flag is left out of the match on purpose: skipping failures here would let an
        // older pass hide a newer failure. The strict comparison keeps the first of equal
        // timestamps: with times 5, 9 and 9 the second record wins and the third does not replace
        // it.
        if (record.bundleIdentifier.view() == bundleIdentifier &&
            record.appVersion.view() == appVersion &&
            record.operatingSystemVersion.view() == operatingSystemVersion &&
            record.surfaceCategory.view() == surfaceCategory &&
            record.contentClass == contentClass &&
            (!newest || record.evidenceTimestamp > newest->evidenceTimestamp)) {
            newest = &record;
        }
    }
    return newest;
}

std::optional<IntegrationSupportLevel>
CertificationManifest::supportClaim(std::string_view bundleIdentifier, std::string_view appVersion,
                                    std::string_view operatingSystemVersion,
                                    std::string_view surfaceCategory,
                                    RichContentClass contentClass) const {
    const auto* newest = newestRecord(bundleIdentifier, appVersion, operatingSystemVersion,
                                      surfaceCategory, contentClass);
    // No match and a failed newest record give the same empty answer; a caller that must tell them
    // apart can use newestRecord.
    if (!newest || !newest->passed) {
        return std::nullopt;
    }
    return newest->supportLevel;
}

// Ages are not compared here. A failure at time 1 followed by a pass at time 2 for the same host
// still blocks, although supportClaim would return the level of the pass.
bool CertificationManifest::blocksReleaseClaims() const {
    // The test for an empty list is needed because any_of returns false on an empty range, which
    // would read as nothing blocking.
    return records.empty() || std::any_of(records.begin(), records.end(),
                                          [](const auto& record) { return !record.passed; });
}

OrderedJson toJson(const CertificationRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["id"] = record.id.str();
    json["bundleIdentifier"] = record.bundleIdentifier.str();
    json["appVersion"] = record.appVersion.str();
    json["operatingSystemVersion"] = record.operatingSystemVersion.str();
    json["surfaceCategory"] = record.surfaceCategory.str();
    json["contentClass"] = jsonEnum(record.contentClass);
    json["captureStrategy"] = jsonEnum(record.captureStrategy);
    json["mutationStrategy"] = jsonEnum(record.mutationStrategy);
    json["supportLevel"] = jsonEnum(record.supportLevel);
    // Whole seconds are written, so two records that differ only by a fraction of a second tie
    // once read back, and list order then decides between them.
    json["evidenceTimestamp"] = jsonIso8601(record.evidenceTimestamp);
    json["scenarioID"] = record.scenarioID.str();
    json["passed"] = record.passed;
    putOptional(json, "diagnosticCode", record.diagnosticCode);
    return json;
}

void fromJson(const JsonReader& reader, CertificationRecord& record) {
    record.id = reader.requireText("id");
    record.bundleIdentifier = reader.requireText("bundleIdentifier");
    record.appVersion = reader.requireText("appVersion");
    record.operatingSystemVersion = reader.requireText("operatingSystemVersion");
    record.surfaceCategory = reader.requireText("surfaceCategory");
    record.contentClass = reader.requireEnum<RichContentClass>("contentClass");
    record.captureStrategy = reader.requireEnum<CaptureStrategyID>("captureStrategy");
    record.mutationStrategy = reader.requireEnum<MutationStrategyID>("mutationStrategy");
    record.supportLevel = reader.requireEnum<IntegrationSupportLevel>("supportLevel");
    record.evidenceTimestamp = reader.at("evidenceTimestamp").asIso8601Tolerant();
    record.scenarioID = reader.requireText("scenarioID");
    record.passed = reader.requireBool("passed");
    record.diagnosticCode = reader.optionalEnum<IntegrationDiagnosticCode>("diagnosticCode");
}

OrderedJson toJson(const CertificationManifest& manifest) {
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = manifest.schemaVersion;
    json["records"] = jsonArrayOf(manifest.records);
    return json;
}

// The records keep their array order, which newestRecord relies on for ties. An empty array
// decodes, and such a manifest blocks release claims.
void fromJson(const JsonReader& reader, CertificationManifest& manifest) {
    manifest.schemaVersion = reader.requireInt64("schemaVersion");
    manifest.records = reader.requireArray<CertificationRecord>("records");
}

} // namespace murla

/*
 * Converts telemetry events, and the diagnostic bundle that holds a list of them, to and from
 * JSON. The bundle's functions hand its records to array helpers for the event type, so a change
 * to the event's keys changes the bundle too. Each key is spelled out once for writing and once
 * for reading, and the two must stay the same. Reading assigns field by field into the caller's
 * object, so an exception midway leaves the earlier fields already overwritten.
 */
#include "integration/compatibility/IntegrationTelemetry.hpp"

#include "base/JsonCoding.hpp"

#include <utility>

namespace murla {

// The statement comes from the constant, not from a parameter, so a caller of this constructor
// cannot supply another wording. The default constructor does not set it.
DiagnosticBundlePreview::DiagnosticBundlePreview(Timestamp generated, Text version,
                                                 Text systemVersion,
                                                 std::vector<IntegrationTelemetryEvent> events)
    : generatedAt(generated), murlaVersion(std::move(version)),
      operatingSystemVersion(std::move(systemVersion)), records(std::move(events)),
      redactionStatement(kRedactionStatement) {}

// The keys written here are the names ContentFreeTelemetrySchema permits. A new key must be added
// to that list as well, or validateRawJSONObject refuses the output.
OrderedJson toJson(const IntegrationTelemetryEvent& event) {
    OrderedJson json = OrderedJson::object();
    // Whole seconds only: if the time carries a finer part, the event read back compares unequal
    // to the one written.
    json["timestamp"] = jsonIso8601(event.timestamp);
    json["murlaVersion"] = event.murlaVersion.str();
    json["operatingSystemVersion"] = event.operatingSystemVersion.str();
    json["appBundleIdentifier"] = event.appBundleIdentifier.str();
    json["appVersion"] = event.appVersion.str();
    json["adapterID"] = jsonEnum(event.adapterID);
    putOptional(json, "captureStrategy", event.captureStrategy);
    putOptional(json, "mutationStrategy", event.mutationStrategy);
    putOptional(json, "configVersion", event.configVersion);
    json["supportLevel"] = jsonEnum(event.supportLevel);
    putOptional(json, "diagnosticCode", event.diagnosticCode);
    json["outcome"] = jsonEnum(event.outcome);
    putOptional(json, "captureMilliseconds", event.captureMilliseconds);
    putOptional(json, "applyMilliseconds", event.applyMilliseconds);
    json["payloadSizeBucket"] = event.payloadSizeBucket.str();
    json["contentClass"] = jsonEnum(event.contentClass);
    return json;
}

void fromJson(const JsonReader& reader, IntegrationTelemetryEvent& event) {
    event.timestamp = reader.at("timestamp").asIso8601Tolerant();
    event.murlaVersion = reader.requireText("murlaVersion");
    event.operatingSystemVersion = reader.requireText("operatingSystemVersion");
    event.appBundleIdentifier = reader.requireText("appBundleIdentifier");
    event.appVersion = reader.requireText("appVersion");
    event.adapterID = reader.requireEnum<AdapterID>("adapterID");
    event.captureStrategy = reader.optionalEnum<CaptureStrategyID>("captureStrategy");
    event.mutationStrategy = reader.optionalEnum<MutationStrategyID>("mutationStrategy");
    event.configVersion = reader.optionalInt64("configVersion");
    event.supportLevel = reader.requireEnum<IntegrationSupportLevel>("supportLevel");
    event.diagnosticCode = reader.optionalEnum<IntegrationDiagnosticCode>("diagnosticCode");
    event.outcome = reader.requireEnum<IntegrationOutcome>("outcome");
    event.captureMilliseconds = reader.optionalInt64("captureMilliseconds");
    event.applyMilliseconds = reader.optionalInt64("applyMilliseconds");
    event.payloadSizeBucket = reader.requireText("payloadSizeBucket");
    event.contentClass = reader.requireEnum<RichContentClass>("contentClass");
}

OrderedJson toJson(const DiagnosticBundlePreview& preview) {
    OrderedJson json = OrderedJson::object();
    json["generatedAt"] = jsonIso8601(preview.generatedAt);
    json["murlaVersion"] = preview.murlaVersion.str();
    json["operatingSystemVersion"] = preview.operatingSystemVersion.str();
    json["records"] = jsonArrayOf(preview.records);
    json["redactionStatement"] = preview.redactionStatement.str();
    return json;
}

void fromJson(const JsonReader& reader, DiagnosticBundlePreview& preview) {
    preview.generatedAt = reader.at("generatedAt").asIso8601Tolerant();
    preview.murlaVersion = reader.requireText("murlaVersion");
    preview.operatingSystemVersion = reader.requireText("operatingSystemVersion");
    preview.records = reader.requireArray<IntegrationTelemetryEvent>("records");
    // The key is required but its wording is not compared with kRedactionStatement, so a bundle
    // stored with other text keeps that text when written again.
    preview.redactionStatement = reader.requireText("redactionStatement");
}

} // namespace murla

/*
 * Checks that telemetry JSON can carry only the agreed top-level keys, and that events and
 * diagnostic previews survive encoding and decoding. Two sample events, one with each optional
 * field set and one with none, feed the tests. The schema check works on raw text and reports by
 * throwing, so check() turns its result into a value that a table can compare. The codec is tested
 * separately, since the schema looks at key names and not at whether an event is complete.
 */
#include "integration/compatibility/ContentFreeTelemetrySchema.hpp"
#include "integration/compatibility/IntegrationTelemetry.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace murla {
namespace {

using SchemaError = ContentFreeSchemaError;

IntegrationTelemetryEvent fullEvent() {
    return {*parseIso8601Strict("2026-12-14T09:15:00Z"),
            "1.4.0",
            "24.04",
            "com.tinyspeck.slackmacgap",
            "4.41.105",
            AdapterID::electron,
            CaptureStrategyID::textMarkerRange,
            MutationStrategyID::richPaste,
            12,
            IntegrationSupportLevel::copyOnly,
            IntegrationDiagnosticCode::adapterUncertified,
            IntegrationOutcome::refused,
            35,
            120,
            "1k-4k",
            RichContentClass::html};
}

// Clears the six optional fields, leaving just what the decoder insists on.
IntegrationTelemetryEvent requiredOnly() {
    auto event = fullEvent();
    event.captureStrategy.reset();
    event.mutationStrategy.reset();
    event.configVersion.reset();
    event.diagnosticCode.reset();
    event.captureMilliseconds.reset();
    event.applyMilliseconds.reset();
    return event;
}

// None when accepted; otherwise the schema's error, or true for the JSON reader's own error.
std::variant<std::monostate, SchemaError, bool> check(std::string_view json) {
    try {
        ContentFreeTelemetrySchema().validateRawJSONObject(json);
        return std::monostate{};
    } catch (const SchemaError& error) {
        return error;
    } catch (const DecodingError&) {
        // Reduced to a flag, so a row can expect the reader's error without depending on its text.
        return true;
    }
}

TEST(ContentFreeTelemetrySchemaTest, TopLevelKeys) {
    using Outcome = std::variant<std::monostate, SchemaError, bool>;
    // Only top-level names are judged: an empty object passes, and so does a nested "selectedText"
    // under an allowed key. Forbidden names are found whatever their letter case and are reported
    // as written, while allowed names must match exactly, so "Timestamp" is unknown. An array is
    // valid JSON of the wrong shape and gets the schema's own error; bare numbers, strings and
    // broken text give the reader's.
    const std::vector<std::pair<std::string, Outcome>> rows{
        {"{}", std::monostate{}},
        {encodeJson(toJson(fullEvent())), std::monostate{}},
        {encodeJson(toJson(requiredOnly())), std::monostate{}},
        {R"({"contentClass":"html","payloadSizeBucket":"0"})", std::monostate{}},
        {R"({"timestamp":{"selectedText":"secret"}})", std::monostate{}},
        {R"({"outcome":"failed","selectedText":"x"})", SchemaError::forbiddenField("selectedText")},
        {R"({"windowTitle":1})", SchemaError::forbiddenField("windowTitle")},
        {R"({"URL":1})", SchemaError::forbiddenField("URL")},
        {R"({"PASTEBOARD_TYPES":1})", SchemaError::forbiddenField("PASTEBOARD_TYPES")},
        // KELVIN SIGN lower-cases to an ASCII k: full Unicode lower-casing finds "token".
        {"{\"TO\u212AEN_ID\":1}", SchemaError::forbiddenField("TO\u212AEN_ID")},
        {R"({"Timestamp":1})", SchemaError::unknownField("Timestamp")},
        {R"({"latency":1})", SchemaError::unknownField("latency")},
        {"[]", SchemaError::invalidPayload()},
        {R"([{"timestamp":1}])", SchemaError::invalidPayload()},
        {"not json", true},
        {"42", true},
        {R"("text")", true},
        {"", true},
    };
    for (const auto& [json, expected] : rows) {
        EXPECT_EQ(check(json), expected) << json;
    }
}

TEST(ContentFreeTelemetrySchemaTest, EventJson) {
    for (const auto& event : {fullEvent(), requiredOnly()}) {
        EXPECT_EQ(decodeJson<IntegrationTelemetryEvent>(encodeJson(toJson(event))), event);
    }
    const auto json = toJson(requiredOnly());
    // A full event has sixteen fields, and six are cleared here. The count of ten shows that empty
    // optionals are left out of the JSON and not written as null.
    EXPECT_EQ(json.size(), 10u);
    EXPECT_EQ(toJson(fullEvent())["outcome"], "refused");
    auto nulled = toJson(fullEvent());
    // Writers omit an empty field, but the decoder also accepts an explicit null for it.
    nulled["configVersion"] = nullptr;
    EXPECT_FALSE(decodeJson<IntegrationTelemetryEvent>(encodeJson(nulled)).configVersion);
    auto missing = json;
    missing.erase("payloadSizeBucket");
    EXPECT_THROW(decodeJson<IntegrationTelemetryEvent>(encodeJson(missing)), DecodingError);
    auto outside = json;
    // This is the spelling of the C++ enumerator. The JSON form is "rolled_back", as the last
    // check shows, so the two must not be mixed up.
    outside["outcome"] = "rolledBack";
    EXPECT_THROW(decodeJson<IntegrationTelemetryEvent>(encodeJson(outside)), DecodingError);
    EXPECT_EQ(parseEnum<IntegrationOutcome>("rolled_back"), IntegrationOutcome::rolledBack);
}

TEST(ContentFreeTelemetrySchemaTest, BundlePreview) {
    const Timestamp generated = *parseIso8601Strict("2026-12-14T10:00:00Z");
    // The constructor takes no statement and fills it in from the fixed constant, so code that
    // builds a preview cannot leave it out.
    const DiagnosticBundlePreview empty(generated, "1.4.0", "24.04", {});
    EXPECT_EQ(empty.redactionStatement.str(),
              "Contains compatibility identifiers, timings, support states, and error codes only. "
              "No selected text, window titles, URLs, clipboard payloads, prompts, credentials, "
              "or private document data.");
    EXPECT_EQ(empty.redactionStatement.size(), 189u);
    const auto json = toJson(empty);
    // No records means an empty array; the key is still written.
    EXPECT_EQ(json["records"], OrderedJson::array());
    EXPECT_EQ(json["redactionStatement"],
              std::string(DiagnosticBundlePreview::kRedactionStatement));

    const DiagnosticBundlePreview preview(generated, "1.4.0", "24.04",
                                          {fullEvent(), requiredOnly()});
    EXPECT_EQ(decodeJson<DiagnosticBundlePreview>(encodeJson(toJson(preview))), preview);
    auto edited = toJson(preview);
    // Decoding keeps the statement it reads and does not restore the constant. A decoded preview
    // may therefore carry different wording from one built by the constructor.
    edited["redactionStatement"] = "Edited.";
    EXPECT_EQ(decodeJson<DiagnosticBundlePreview>(encodeJson(edited)).redactionStatement.str(),
              "Edited.");
}

} // namespace
} // namespace murla

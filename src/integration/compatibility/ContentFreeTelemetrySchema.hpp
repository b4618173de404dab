#pragma once

// The check that a raw telemetry object names only the fields of IntegrationTelemetryEvent, and
// that a stray key which sounds like content is reported as such.

#include <array>
#include <exception>
#include <string>
#include <string_view>

namespace murla {

class ContentFreeSchemaError : public std::exception {
public:
    enum class Case { forbiddenField, unknownField, invalidPayload };

    static ContentFreeSchemaError forbiddenField(std::string key) {
        return {Case::forbiddenField, std::move(key)};
    }
    static ContentFreeSchemaError unknownField(std::string key) {
        return {Case::unknownField, std::move(key)};
    }
    static ContentFreeSchemaError invalidPayload() { return {Case::invalidPayload, {}}; }

    Case errorCase() const { return case_; }
    // The offending key as it appeared (empty for invalidPayload). Kept out of what().
    const std::string& field() const { return field_; }
    const char* what() const noexcept override;

    bool operator==(const ContentFreeSchemaError& other) const {
        return case_ == other.case_ && field_ == other.field_;
    }

private:
    ContentFreeSchemaError(Case errorCase, std::string field)
        : case_(errorCase), field_(std::move(field)) {}

    Case case_;
    std::string field_;
};

class ContentFreeTelemetrySchema {
public:
    // Returns when the text is a JSON object whose top-level keys are all event fields (values
    // and nesting are not examined). Throws ContentFreeSchemaError for another object or an
    // array, and the JSON reader's DecodingError for text that is not JSON or a bare value.
    void validateRawJSONObject(std::string_view data) const;

private:
    static constexpr std::array<std::string_view, 16> allowedFields_{
        "timestamp",           "murlaVersion",      "operatingSystemVersion", "appBundleIdentifier",
        "appVersion",          "adapterID",         "captureStrategy",        "mutationStrategy",
        "configVersion",       "supportLevel",      "diagnosticCode",         "outcome",
        "captureMilliseconds", "applyMilliseconds", "payloadSizeBucket",      "contentClass"};
    // Checked in this order against the lower-cased key.
    static constexpr std::array<std::string_view, 13> forbiddenTokens_{
        "text",   "content",  "window",   "title",     "url",   "clipboard", "pasteboard",
        "prompt", "response", "document", "selection", "token", "credential"};
};

} // namespace murla

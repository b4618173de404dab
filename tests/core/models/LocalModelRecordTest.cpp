/*
 * Checks the JSON form of installed model records and of the manifest that lists them: which
 * fields appear, in what order, how precise the dates are, and what the decoder refuses. Records
 * built in memory pass through encodeManifest and decodeManifest and are compared by value, while
 * handwritten texts probe the decoder directly. The manifest text is also compared with the
 * general JSON encoder, so the two must stay identical byte for byte.
 */
#include "core/models/LocalModelRecord.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Manifest dates carry no fraction, so the fixtures need a whole second to come back equal. The
// result is dereferenced unchecked before any test runs, so the text must be valid.
const Timestamp kWholeSecond = *parseIso8601Strict("2026-12-13T18:30:06Z");

LocalModelRecord importedRecord() {
    // verifiedAt is not listed and so stays empty, like the explicit nullopt for the memory need.
    return LocalModelRecord{
        "m", "qwen3",      "rewrite",           "v1",        std::string(64, 'a'),
        10,  std::nullopt, "rewrite/m-v1.gguf", kWholeSecond};
}

TEST(LocalModelRecord, AbsentOptionalsAreLeftOutAndReadBackAsAbsent) {
    const OrderedJson json = toJson(importedRecord());
    EXPECT_FALSE(json.contains("ramRequiredMB"));
    EXPECT_FALSE(json.contains("verifiedAt"));
    EXPECT_EQ(JsonReader(json).as<LocalModelRecord>(), importedRecord());
}

TEST(LocalModelManifest, EncodesPrettySortedWithWholeSecondDates) {
    auto record = importedRecord();
    record.ramRequiredMB = 2048;
    // The fraction is dropped, not rounded: 18:30:06.7 is written as 18:30:06Z, where rounding
    // would give 07.
    record.downloadedAt = kWholeSecond + 700ms;
    record.verifiedAt = kWholeSecond;
    const std::string text = encodeManifest(LocalModelManifest{1, {record}});

    // The keys are listed in the order expected in the text, with the record's own sorted keys
    // between "records" and "schemaVersion". Each search starts at the beginning, so rising
    // positions prove the order.
    std::vector<std::size_t> positions;
    for (const char* key :
         {"\"records\"", "\"downloadedAt\"", "\"family\"", "\"id\"", "\"ramRequiredMB\"",
          "\"relativePath\"", "\"role\"", "\"sha256\"", "\"sizeBytes\"", "\"verifiedAt\"",
          "\"version\"", "\"schemaVersion\""}) {
        positions.push_back(text.find(key));
        ASSERT_NE(positions.back(), std::string::npos) << key << " missing from " << text;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "not pretty-printed";
    EXPECT_NE(text.find("\"2026-12-13T18:30:06Z\""), std::string::npos) << text;

    const LocalModelManifest decoded = decodeManifest(text);
    ASSERT_EQ(decoded.records.size(), 1u);
    EXPECT_EQ(decoded.records[0].downloadedAt, kWholeSecond);
    // The decoded date has lost its 700 ms, so the expected record gives them up before the full
    // comparison.
    record.downloadedAt = kWholeSecond;
    EXPECT_EQ(decoded, (LocalModelManifest{1, {record}}));
}

TEST(LocalModelManifest, WritesTheBytesOfItsSortedPrettyDocument) {
    auto full = importedRecord();
    // The quote, backslash, newline, accented letter and emoji make both encoders agree on
    // escaping and on characters of several bytes.
    full.id = "m\"1\\";
    full.family = "fam/\u00E9\U0001F600\n";
    full.ramRequiredMB = -1;
    full.verifiedAt = kWholeSecond + 3s;
    // 2^53 + 1, which a double cannot hold; a detour through floating point would end in 992.
    full.sizeBytes = 9'007'199'254'740'993;
    const std::vector<LocalModelManifest> manifests{
        {1, {}},
        {-4, {importedRecord()}},
        {7, {full, importedRecord(), full}},
    };
    for (const auto& manifest : manifests) {
        EXPECT_EQ(
            encodeManifest(manifest),
            encodeJson(toJson(manifest), JsonEncodeOptions{.sortKeys = true, .pretty = true}));
    }
    auto broken = importedRecord();
    // The byte 0xFF never occurs in valid UTF-8, so encoding must throw and not write a damaged
    // manifest.
    broken.version = "\xff";
    EXPECT_THROW(encodeManifest(LocalModelManifest{1, {broken}}), EncodingError);
}

TEST(LocalModelManifest, KeepsAnySchemaVersionAndIgnoresUnknownKeys) {
    const auto manifest = decodeManifest(R"({"schemaVersion":7,"records":[],"futureKey":{"x":1}})");
    EXPECT_EQ(manifest.schemaVersion, 7);
    EXPECT_EQ(decodeManifest(encodeManifest(manifest)), manifest);
}

TEST(LocalModelManifest, ABrokenRecordFailsTheWholeManifest) {
    // Left without its closing brace, so that a case can append another key or close the record.
    const std::string good =
        R"({"id":"m","family":"f","role":"rewrite","version":"1","sha256":"ab","sizeBytes":1,)"
        R"("relativePath":"rewrite/m-1.gguf","downloadedAt":"2026-01-01T00:00:00Z")";
    // A good record beside a broken one does not save the manifest. In the second case sizeBytes
    // appears twice, and the later null counts despite the earlier 1. verifiedAt may be absent,
    // but a number or an unreadable date in it is an error and not read as absent.
    const std::vector<std::string> broken{
        R"({"schemaVersion":1,"records":[)" + good + R"(},{"id":"n"}]})",
        R"({"schemaVersion":1,"records":[)" + good + R"(,"sizeBytes":null}]})",
        R"({"schemaVersion":1,"records":[)" + good + R"(,"verifiedAt":12}]})",
        R"({"schemaVersion":1,"records":[)" + good + R"(,"verifiedAt":"yesterday"}]})",
        R"({"schemaVersion":1,"records":[{"id":"m","family":"f","role":"rewrite","version":"1",)"
        R"("sha256":"ab","sizeBytes":1,"relativePath":"r","downloadedAt":"2026-01-01 00:00"}]})",
        R"({"records":[]})",
        R"({"schemaVersion":1,"records":{}})",
        R"([])",
        R"({"schemaVersion":1,"records":[)",
    };
    for (const auto& text : broken) {
        EXPECT_THROW(decodeManifest(text), DecodingError) << text;
    }
    // The same prefix, properly closed, decodes, so the failures above come from the damage and
    // not from `good`.
    EXPECT_NO_THROW(decodeManifest(R"({"schemaVersion":1,"records":[)" + good + "}]}"));
}

} // namespace
} // namespace murla

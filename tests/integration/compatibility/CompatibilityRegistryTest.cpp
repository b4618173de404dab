/*
 * Covers the version type that bounds are compared with, and the JSON form of rules and
 * registries. Versions are parsed strictly and ordered by number. The JSON tests start from one
 * valid value, change a single key in its encoded form and decode it again, which shows what the
 * decoder demands, what it tolerates and what it leaves for later validation.
 */
#include "integration/compatibility/CompatibilityRegistry.hpp"
#include "base/Json.hpp"
#include "integration/compatibility/SemanticVersion.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

std::optional<SemanticVersion> version(std::string_view text) {
    return SemanticVersion::parse(text);
}

// The limit is on the number of pieces, not on their digits: one to three dot-separated numbers,
// each up to INT64_MAX. Missing pieces become zero, and leading zeros are dropped, so "07.2" gives
// 7, 2, 0.
TEST(SemanticVersionTest, ParsesOneToThreeDigitPieces) {
    EXPECT_EQ(version("1"), version("1.0"));
    EXPECT_EQ(version("1.0"), version("1.0.0"));
    EXPECT_EQ(version("0")->components(), (std::array<std::int64_t, 3>{0, 0, 0}));
    EXPECT_EQ(version("07.2")->components(), (std::array<std::int64_t, 3>{7, 2, 0}));
    EXPECT_EQ(version("9223372036854775807")->components()[0], INT64_MAX);
    // The last entry is INT64_MAX plus one, which must be refused and not wrap around. Signs,
    // spaces, suffixes and non-ASCII characters fail as well, because nothing but ASCII digits and
    // dots is accepted.
    for (const char* text :
         {"", ".", "1.", ".1", "1..2", "1.2.3.4", "1.2.3-beta", "1.2.3+7", "v1.2", " 1.2", "1.2 ",
          "1.-2", "+1", "1.\xD9\xA3", "9223372036854775808"}) {
        EXPECT_FALSE(version(text)) << text;
    }
}

TEST(SemanticVersionTest, ComparesComponentByComponent) {
    // Compared as text, "10" would sort before "9"; these pairs fail if the order ever stops being
    // numeric.
    EXPECT_GT(*version("2.10.0"), *version("2.9.9"));
    EXPECT_GT(*version("3.0"), *version("2.99.99"));
    EXPECT_GT(*version("1.10"), *version("1.9"));
    EXPECT_LT(*version("1.2"), *version("1.2.1"));
}

// Only the two maximum version bounds stay empty, so encoding this rule exercises optional fields
// both present and absent.
CompatibilityRule sampleRule(std::int64_t rollout) {
    return {"chromium-compose",
            Text("com.google.chrome"),
            Text("120"),
            std::nullopt,
            Text("6.1"),
            std::nullopt,
            Text("message_composer"),
            RichContentClass::html,
            AdapterID::chromium,
            CaptureStrategyID::textMarkerRange,
            MutationStrategyID::textMarkerReplace,
            IntegrationSupportLevel::plainText,
            true,
            rollout,
            "certified_v1"};
}

TEST(CompatibilityRegistryTest, RuleRolloutIsClampedOnlyWhenConstructed) {
    EXPECT_EQ(sampleRule(150).rolloutPercent, 100);
    EXPECT_EQ(sampleRule(-5).rolloutPercent, 0);
    // Decoding bypasses the clamp on purpose of this check: 150 survives as 150, which lets the
    // validator's validRule see and refuse an out-of-range value instead of receiving a
    // harmless-looking 100.
    auto json = toJson(sampleRule(50));
    json["rolloutPercent"] = 150;
    EXPECT_EQ(decodeJson<CompatibilityRule>(encodeJson(json)).rolloutPercent, 150);
}

TEST(CompatibilityRegistryTest, RuleJson) {
    const auto rule = sampleRule(25);
    const auto json = toJson(rule);
    EXPECT_FALSE(json.contains("maximumAppVersion"));
    EXPECT_EQ(json["contentClass"], "html");
    EXPECT_EQ(decodeJson<CompatibilityRule>(encodeJson(json)), rule);

    for (const char* key :
         {"id", "adapterID", "maximumSupportLevel", "enabled", "rolloutPercent", "reasonCode"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(decodeJson<CompatibilityRule>(encodeJson(missing)), DecodingError) << key;
    }
    // For an optional key null means the same as absent, and the decoder skips keys it does not
    // know. Refusing extra keys is left to the schema guard that the signed registry validator
    // applies.
    auto nulled = json;
    nulled["bundleIdentifier"] = nullptr;
    nulled["extra"] = true;
    EXPECT_FALSE(decodeJson<CompatibilityRule>(encodeJson(nulled)).bundleIdentifier);
    auto unknownLevel = json;
    unknownLevel["maximumSupportLevel"] = "Plain_Text";
    EXPECT_THROW(decodeJson<CompatibilityRule>(encodeJson(unknownLevel)), DecodingError);
}

TEST(CompatibilityRegistryTest, RegistryJson) {
    const std::string document =
        R"({"schemaVersion":1,"configVersion":7,"issuedAt":"2026-12-01T10:00:00Z",)"
        R"("expiresAt":"2026-12-31T12:00:00+02:00","minimumMurlaVersion":"1.4","rules":[]})";
    const auto registry = decodeJson<CompatibilityRegistry>(document);
    EXPECT_EQ(registry.configVersion, 7);
    EXPECT_TRUE(registry.rules.empty());
    // The offset is folded into UTC: 12:00 at +02:00 is the same instant as 10:00Z, and formatting
    // gives the UTC form.
    EXPECT_EQ(formatIso8601(registry.expiresAt), "2026-12-31T10:00:00Z");

    auto withRule = registry;
    withRule.rules = {sampleRule(10), sampleRule(90)};
    withRule.rules[1].id = "second";
    EXPECT_EQ(decodeJson<CompatibilityRegistry>(encodeJson(toJson(withRule))), withRule);

    // An empty rule list is valid, as shown above, but the key itself is required, so a lost list
    // cannot pass for an empty one.
    auto noRules = parseJson(document);
    noRules.erase("rules");
    EXPECT_THROW(decodeJson<CompatibilityRegistry>(encodeJson(noRules)), DecodingError);
    auto fractional = parseJson(document);
    fractional["issuedAt"] = "2026-12-01T10:00:00.5Z";
    EXPECT_THROW(decodeJson<CompatibilityRegistry>(encodeJson(fractional)), DecodingError);
}

} // namespace
} // namespace murla

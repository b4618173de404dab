/*
 * Exercises the whole path of a signed registry: key lookup, signature, JSON shape, format
 * version, issue and expiry times, rollback, application version and rule validity. A Delivery
 * holds a valid document with a matching signer and trust store; each row spoils one part of it,
 * and run() signs, optionally tampers, validates and returns either the registry or the kind of
 * error. Because the checks stop at the first failure, a row aimed at a late check has to keep the
 * earlier ones satisfied. Rule validity is also tested directly, without signing.
 */
#include "integration/compatibility/SignedCompatibilityRegistryValidator.hpp"

#include "base/Json.hpp"
#include "support/TestSigning.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace murla {
namespace {

using Case = RegistryValidationError::Case;
using std::chrono::seconds;

// Passed to the validator as the current time, so the limits below can be tested to the second
// without depending on the real clock.
const Timestamp kNow = *parseIso8601Strict("2026-12-14T12:00:00Z");

// The level plain_text means automatic apply, so this rule has to name both strategies, and both
// must belong to the adapter's order. Removing either makes it invalid while it is enabled.
OrderedJson validRuleJson() {
    return parseJson(R"({"id":"chrome-compose","bundleIdentifier":"com.google.chrome",
        "minimumAppVersion":"120","adapterID":"chromium_v1",
        "captureStrategy":"text_marker_range_v1","mutationStrategy":"text_marker_replace_v1",
        "maximumSupportLevel":"plain_text","enabled":true,"rolloutPercent":50,
        "reasonCode":"certified_v1"})");
}

// One signed delivery and the caller's side of the check; each row changes what it needs.
struct Delivery {
    test::P256TestKey signer;
    // The baseline sits on two edges that must be accepted: config version 7 equals the version
    // already accepted, and the minimum "2.0.0" equals the application's "2.0".
    OrderedJson document = OrderedJson{
        {"schemaVersion", 1},
        {"configVersion", 7},
        {"issuedAt", formatIso8601(kNow - std::chrono::hours(1))},
        {"expiresAt", formatIso8601(kNow + std::chrono::hours(24))},
        {"minimumMurlaVersion", "2.0.0"},
        {"rules", OrderedJson::array({validRuleJson()})},
    };
    std::optional<std::string> payloadText; // signed instead of the document
    // Runs once the signature exists, so whatever it changes leaves the payload and the signature
    // in disagreement.
    std::function<void(std::string&)> afterSigning = [](std::string&) {};
    // Signatures are expected in DER form, which the default passes through; a row can replace it
    // with another encoding of the same signature.
    std::function<Bytes(const Bytes&)> signatureShape = [](const Bytes& der) { return der; };
    std::string keyID = "registry-2026";
    std::optional<Bytes> trustedKey; // the signer's raw key unless set
    std::set<std::string> revoked;
    std::optional<std::int64_t> currentVersion = 7;
    std::string murlaVersion = "2.0";

    std::variant<CompatibilityRegistry, Case, DecodingError> run() const {
        std::string payload = payloadText.value_or(encodeJson(document));
        // The order matters: the payload is signed before afterSigning touches it. Swapped, the
        // altered text would be signed and the tampering rows would pass.
        const Bytes signature = signatureShape(signer.signDer(payload));
        afterSigning(payload);
        // The store lists one key under a fixed name, while the delivery carries its own keyID, so
        // changing keyID alone makes the lookup fail. The leading 1 is the format version that
        // rows with 2 or 3 are refused against.
        const SignedCompatibilityRegistryValidator validator(
            1, RegistryTrustStore({{"registry-2026", trustedKey.value_or(signer.rawPublicKey())}},
                                  revoked));
        try {
            return validator.validate({keyID, toBytes(payload), signature}, currentVersion,
                                      murlaVersion, kNow);
        } catch (const RegistryValidationError& error) {
            return error.errorCase();
        } catch (const DecodingError& error) {
            // Kept apart from Case, because a payload the parser cannot use is passed on as its
            // own error and not as a validation failure.
            return error;
        }
    }
};

std::string at(Timestamp time) {
    return formatIso8601(time);
}

TEST(SignedCompatibilityRegistryValidatorTest, AcceptsAGenuineFreshRegistry) {
    const Delivery delivery;
    const auto outcome = delivery.run();
    ASSERT_TRUE(std::holds_alternative<CompatibilityRegistry>(outcome));
    const auto& registry = std::get<CompatibilityRegistry>(outcome);
    // The accepted result equals a plain decode of the same document, so validation adds and
    // changes nothing.
    EXPECT_EQ(registry, decodeJson<CompatibilityRegistry>(encodeJson(delivery.document)));
    EXPECT_EQ(registry.rules.at(0).rolloutPercent, 50);
}

TEST(SignedCompatibilityRegistryValidatorTest, ChecksInOrderAndReportsTheFirstFailure) {
    struct Row {
        const char* name;
        std::function<void(Delivery&)> change;
        std::optional<Case> expected; // none: accepted
    };
    // Where a row breaks two things, the expected error shows which check runs first. Issue times
    // may lie up to 300 seconds ahead, while 301 is refused. Expiry is exclusive: a registry
    // expiring exactly now is already expired, and one second more is enough.
    const std::vector<Row> rows{
        {"revoked key still listed", [](Delivery& d) { d.revoked = {"registry-2026"}; },
         Case::unknownKey},
        {"key not in the store", [](Delivery& d) { d.keyID = "registry-2025"; }, Case::unknownKey},
        {"revocation beats a broken signature",
         [](Delivery& d) {
             // The signature is spoiled too, yet the error is unknownKey: a revoked key is refused
             // before any signature is looked at.
             d.revoked = {"registry-2026"};
             d.signatureShape = test::P256TestKey::rawSignatureFromDer;
         },
         Case::unknownKey},
        {"key with the 0x04 prefix",
         [](Delivery& d) { d.trustedKey = d.signer.uncompressedPoint(); }, Case::invalidSignature},
        {"key off the curve",
         [](Delivery& d) {
             Bytes key = d.signer.rawPublicKey();
             // The raw key is 64 bytes, x then y, so this flips the lowest bit of y and moves the
             // point off the curve. The key is still found by its name, so the failure counts as a
             // bad signature and not as an unknown key.
             key[63] ^= 0x01;
             d.trustedKey = key;
         },
         Case::invalidSignature},
        {"raw r||s signature",
         [](Delivery& d) { d.signatureShape = test::P256TestKey::rawSignatureFromDer; },
         Case::invalidSignature},
        {"one payload byte changed",
         [](Delivery& d) { d.afterSigning = [](std::string& p) { p.back() = ' '; }; },
         Case::invalidSignature},
        {"white space added after signing",
         [](Delivery& d) { d.afterSigning = [](std::string& p) { p += "\n"; }; },
         Case::invalidSignature},
        {"another key signed it",
         [](Delivery& d) { d.trustedKey = test::P256TestKey().rawPublicKey(); },
         Case::invalidSignature},
        {"extra top-level key", [](Delivery& d) { d.document["signedBy"] = "ops"; },
         Case::invalidSchema},
        {"extra rule key", [](Delivery& d) { d.document["rules"][0]["priority"] = 1; },
         Case::invalidSchema},
        {"top-level array", [](Delivery& d) { d.payloadText = "[]"; }, Case::invalidSchema},
        {"rules missing", [](Delivery& d) { d.document.erase("rules"); }, Case::invalidSchema},
        {"rules not a list", [](Delivery& d) { d.document["rules"] = OrderedJson::object(); },
         Case::invalidSchema},
        {"a rule not an object", [](Delivery& d) { d.document["rules"][0] = "rule"; },
         Case::invalidSchema},
        {"minimum version missing", [](Delivery& d) { d.document.erase("minimumMurlaVersion"); },
         Case::invalidSchema},
        {"config version as text", [](Delivery& d) { d.document["configVersion"] = "7"; },
         Case::invalidSchema},
        {"fractional timestamp",
         [](Delivery& d) { d.document["issuedAt"] = "2026-12-14T11:00:00.5Z"; },
         Case::invalidSchema},
        {"unknown level",
         [](Delivery& d) { d.document["rules"][0]["maximumSupportLevel"] = "max"; },
         Case::invalidSchema},
        {"other format version, also expired",
         [](Delivery& d) {
             // Expiry at kNow would be refused by itself, so getting unsupportedSchema shows that
             // the format version is checked before the times.
             d.document["schemaVersion"] = 2;
             d.document["expiresAt"] = at(kNow);
         },
         Case::unsupportedSchema},
        {"issued 300 s ahead",
         [](Delivery& d) { d.document["issuedAt"] = at(kNow + seconds(300)); }, std::nullopt},
        {"issued 301 s ahead",
         [](Delivery& d) { d.document["issuedAt"] = at(kNow + seconds(301)); },
         Case::futureIssuedAt},
        {"issued years ago", [](Delivery& d) { d.document["issuedAt"] = "2001-01-01T00:00:00Z"; },
         std::nullopt},
        {"expires now", [](Delivery& d) { d.document["expiresAt"] = at(kNow); }, Case::expired},
        {"expires in a second",
         [](Delivery& d) { d.document["expiresAt"] = at(kNow + seconds(1)); }, std::nullopt},
        {"older than accepted", [](Delivery& d) { d.document["configVersion"] = 6; },
         Case::rollback},
        {"nothing accepted before",
         [](Delivery& d) {
             d.document["configVersion"] = 6;
             // Version 6 is a rollback when 7 is current, as in the row above. With nothing
             // accepted before, there is nothing to compare with and it passes.
             d.currentVersion.reset();
         },
         std::nullopt},
        {"application older", [](Delivery& d) { d.murlaVersion = "1.9.9"; }, Case::clientTooOld},
        {"pre-release application", [](Delivery& d) { d.murlaVersion = "2.1.0-beta"; },
         Case::clientTooOld},
        {"minimum not a version", [](Delivery& d) { d.document["minimumMurlaVersion"] = "two"; },
         Case::clientTooOld},
        {"config version 0",
         [](Delivery& d) {
             d.document["configVersion"] = 0;
             // Without this, 0 would be below the current 7 and be reported as a rollback before
             // the rule that config versions must be positive is reached.
             d.currentVersion.reset();
         },
         Case::invalidRule},
        {"issued at expiry",
         [](Delivery& d) {
             // Sixty seconds ahead is within the allowed 300 and not yet expired, so the earlier
             // time checks pass and only the demand that issue comes before expiry can fail.
             d.document["issuedAt"] = at(kNow + seconds(60));
             d.document["expiresAt"] = at(kNow + seconds(60));
         },
         Case::invalidRule},
        {"duplicate rule id",
         [](Delivery& d) { d.document["rules"].push_back(d.document["rules"][0]); },
         Case::invalidRule},
        {"a rule out of range", [](Delivery& d) { d.document["rules"][0]["rolloutPercent"] = 101; },
         Case::invalidRule},
        {"no rules", [](Delivery& d) { d.document["rules"] = OrderedJson::array(); }, std::nullopt},
        // One parse for the guard and the decoder: of a repeated key the last one counts.
        {"repeated key, last wins",
         [](Delivery& d) {
             std::string text = encodeJson(d.document);
             // Dropping the opening brace lets the baseline's keys follow the added one, so
             // schemaVersion appears as 2 and then as 1. The text is built by hand because a JSON
             // object here holds a key only once.
             d.payloadText = R"({"schemaVersion":2,)" + text.substr(1);
         },
         std::nullopt},
        {"repeated key, last is wrong",
         [](Delivery& d) {
             std::string text = encodeJson(d.document);
             // The closing brace is cut off so that the second schemaVersion comes last. The value
             // 3 then replaces the valid 1.
             d.payloadText = text.substr(0, text.size() - 1) + R"(,"schemaVersion":3})";
         },
         Case::unsupportedSchema},
    };
    for (const auto& row : rows) {
        // A new Delivery for each row keeps one row's change, and its signing key, from reaching
        // the next.
        Delivery delivery;
        row.change(delivery);
        const auto outcome = delivery.run();
        if (row.expected) {
            // This has to stop the test on a mismatch, since std::get on the wrong alternative
            // would throw.
            ASSERT_TRUE(std::holds_alternative<Case>(outcome)) << row.name;
            EXPECT_EQ(std::get<Case>(outcome), *row.expected) << row.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<CompatibilityRegistry>(outcome)) << row.name;
        }
    }
}

TEST(SignedCompatibilityRegistryValidatorTest, PayloadThatIsNotAnObjectOrArrayIsAParserError) {
    // These payloads carry a genuine signature, so they get as far as parsing. Unlike "[]", which
    // is reported as invalidSchema, they give the parser's error, and the guard used alone gives
    // the same one.
    for (const char* payload : {"42", "\"registry\"", "null", "{\"rules\":", "not json"}) {
        Delivery delivery;
        delivery.payloadText = payload;
        EXPECT_TRUE(std::holds_alternative<DecodingError>(delivery.run())) << payload;
        EXPECT_THROW(RegistrySchemaGuard().validate(payload), DecodingError) << payload;
    }
    // The guard does not ask for missing keys. This object passes it, though decoding a full
    // registry from it would fail for the absent ones.
    EXPECT_NO_THROW(RegistrySchemaGuard().validate(R"({"rules":[]})"));
}

TEST(SignedCompatibilityRegistryValidatorTest, RuleValidity) {
    const auto base = decodeJson<CompatibilityRule>(encodeJson(validRuleJson()));
    using Change = std::function<void(CompatibilityRule&)>;
    // Changes are assigned to a decoded rule, so -1 and 101 are not clamped on the way in. Blank
    // means nothing but white space, Unicode spaces included, which is why the id with an em space
    // is refused.
    const std::vector<std::tuple<const char*, Change, bool>> rows{
        {"as given", [](CompatibilityRule&) {}, true},
        {"rollout -1", [](CompatibilityRule& r) { r.rolloutPercent = -1; }, false},
        {"rollout 101", [](CompatibilityRule& r) { r.rolloutPercent = 101; }, false},
        {"rollout 0 and 100",
         [](CompatibilityRule& r) { r.rolloutPercent = r.rolloutPercent > 0 ? 0 : 100; }, true},
        {"blank id", [](CompatibilityRule& r) { r.id = " \n\u2003"; }, false},
        {"blank reason", [](CompatibilityRule& r) { r.reasonCode = "\t"; }, false},
        {"crossed app window",
         [](CompatibilityRule& r) {
             r.minimumAppVersion = Text("3");
             r.maximumAppVersion = Text("2.9");
         },
         false},
        {"equal app window",
         [](CompatibilityRule& r) {
             // "3" and "3.0.0" are the same version after padding, so the window holds exactly one
             // version and is valid.
             r.minimumAppVersion = Text("3");
             r.maximumAppVersion = Text("3.0.0");
         },
         true},
        {"OS minimum not a version", [](CompatibilityRule& r) { r.minimumOSVersion = Text("x"); },
         false},
        {"capture outside the adapter's order",
         [](CompatibilityRule& r) { r.captureStrategy = CaptureStrategyID::sharedTextRange; },
         false},
        {"mutation outside the adapter's order",
         [](CompatibilityRule& r) { r.mutationStrategy = MutationStrategyID::privatePayloadPatch; },
         false},
        {"automatic apply through copy only",
         [](CompatibilityRule& r) { r.mutationStrategy = MutationStrategyID::copyOnly; }, false},
        {"automatic apply without a capture",
         [](CompatibilityRule& r) { r.captureStrategy.reset(); }, false},
        {"disabled, no strategies",
         [](CompatibilityRule& r) {
             // Both strategies are gone while the level still allows automatic apply; only being
             // disabled excuses the rule from naming them.
             r.captureStrategy.reset();
             r.mutationStrategy.reset();
             r.enabled = false;
         },
         true},
        {"copy only, no strategies",
         [](CompatibilityRule& r) {
             // The rule stays enabled here. A level of copyOnly applies nothing automatically, so
             // it needs no strategies.
             r.captureStrategy.reset();
             r.mutationStrategy.reset();
             r.maximumSupportLevel = IntegrationSupportLevel::copyOnly;
         },
         true},
    };
    for (const auto& [name, change, valid] : rows) {
        auto rule = base;
        change(rule);
        EXPECT_EQ(SignedCompatibilityRegistryValidator::validRule(rule), valid) << name;
    }
    // A missing bound leaves that side open, but a bound that is present must parse, even when
    // there is no other bound to compare it with.
    EXPECT_TRUE(SignedCompatibilityRegistryValidator::validVersionBounds(std::nullopt, Text("1")));
    EXPECT_FALSE(
        SignedCompatibilityRegistryValidator::validVersionBounds(Text("1.x"), std::nullopt));
}

} // namespace
} // namespace murla

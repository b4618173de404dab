/*
 * Checks how a signed model list becomes canonical JSON bytes and how its digest and Ed25519
 * signature are verified against configured anchors. Signer plays the sending side: it signs the
 * bytes, states their SHA-256 digest and supplies the matching anchor, so a test can start from a
 * good list and spoil one part. Refusals are compared with a specific expected error, which also
 * pins which check speaks first. Golden strings fix the bytes independently, because Signer uses
 * the same canonical function that the expected digests are computed with.
 */
#include "core/models/ModelRegistryTrustEvaluator.hpp"
#include "base/Json.hpp"

#include "base/Crypto.hpp"
#include "base/Unicode.hpp"
#include "support/TestSigning.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

using Error = ModelRegistryTrustError;

// Fills the last, optional member, so its canonical form contains ram_required_mb; together with
// the entry below it covers both shapes.
ModelRegistryEntry rewriteEntry() {
    return ModelRegistryEntry{"qwen2.5-0.5b-instruct-q4_k_m",
                              "qwen2.5",
                              "rewrite",
                              "df5bf013",
                              "https://models.example/Qwen/resolve/df5bf01/model.gguf",
                              "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db",
                              491400032,
                              2048};
}

// No memory figure, and texts the canonical form must write exactly as the signer did.
ModelRegistryEntry transcribeEntry() {
    // In this literal the doubled reverse solidus before n yields two characters, a reverse
    // solidus and the letter n, not a line break. The canonical form must therefore double that
    // reverse solidus and escape both quotation marks.
    return ModelRegistryEntry{"whisper-base",
                              "whisper.cpp",
                              "transcribe",
                              "5359861",
                              "https://models.example/ggml/\"base\"\\n\u00e9.bin",
                              std::string(64, 'a'),
                              147951465};
}

// The server's side: it signs the payload bytes it produced, and states their digest.
struct Signer {
    test::Ed25519TestKey key;
    // Shared by every Signer, so a list from a second Signer still finds the first one's anchor
    // and can fail only later, at the signature.
    std::string keyID = "murla-registry-2026";

    ModelRegistryTrustAnchor anchor() const {
        return {keyID, "ed25519", crypto::base64Encode(key.rawPublicKey())};
    }

    // Takes the payload separately from the response so that a test can sign bytes other than the
    // canonical ones. Digest and signature are both made from that payload, so they agree with
    // each other whatever it holds.
    ModelRegistryResponse sign(ModelRegistryResponse response, const std::string& payload) const {
        response.signature = ModelRegistrySignature{"ed25519", keyID, crypto::sha256Hex(payload),
                                                    crypto::base64Encode(key.sign(payload))};
        return response;
    }

    ModelRegistryResponse sign(ModelRegistryResponse response) const {
        // The payload is stored before response is moved. Computing it inside the call below would
        // leave it open whether the move happens first.
        const std::string payload = canonicalSignedPayloadData(response);
        return sign(std::move(response), payload);
    }
};

// The fraction and the offset in the time are deliberate test data: the canonical form must repeat
// this text unchanged, not normalize it to UTC.
ModelRegistryResponse unsignedList(std::vector<ModelRegistryEntry> models) {
    return ModelRegistryResponse{1, "2026-12-01T10:00:00.123+01:00", std::move(models)};
}

// Passes only if verification throws an Error equal to the expected one. ADD_FAILURE records a
// failure without throwing, so it does not reach the catch, and an exception of another type
// escapes to the test framework.
void expectRefused(const ModelRegistryTrustEvaluator& evaluator,
                   const ModelRegistryResponse& response, const Error& expected) {
    try {
        evaluator.verifiedModels(response);
        ADD_FAILURE() << "verified; expected: " << expected.userMessage();
    } catch (const Error& error) {
        EXPECT_TRUE(error == expected)
            << "got: " << error.userMessage() << "\nexpected: " << expected.userMessage();
    }
}

TEST(ModelRegistryCanonicalPayloadTest, GoldenFormOfAOneEntryList) {
    // The signature block is filled with placeholder text to show that none of it enters the
    // payload; a signature cannot cover itself.
    const ModelRegistryResponse response{1,
                                         "2026-12-01T10:00:00Z",
                                         {rewriteEntry()},
                                         ModelRegistrySignature{"ed25519", "k", "00", "AA=="}};
    // Members are sorted by name at both levels, "generated_at" before "models" before
    // "schema_version", with no spaces and with slashes left unescaped. A change to any byte here
    // would change the digest of every list.
    EXPECT_EQ(canonicalSignedPayloadData(response),
              R"({"generated_at":"2026-12-01T10:00:00Z","models":[{"family":"qwen2.5",)"
              R"("id":"qwen2.5-0.5b-instruct-q4_k_m","ram_required_mb":2048,"role":"rewrite",)"
              R"("sha256":"74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db",)"
              R"("size_bytes":491400032,"url":"https://models.example/Qwen/resolve/df5bf01/)"
              R"(model.gguf","version":"df5bf013"}],"schema_version":1})");

    // Quotation marks and reverse solidi escaped, other text as UTF-8, no memory member.
    EXPECT_EQ(canonicalSignedPayloadData(unsignedList({transcribeEntry()})),
              "{\"generated_at\":\"2026-12-01T10:00:00.123+01:00\",\"models\":[{\"family\":"
              "\"whisper.cpp\",\"id\":\"whisper-base\",\"role\":\"transcribe\",\"sha256\":\"" +
                  std::string(64, 'a') +
                  "\",\"size_bytes\":147951465,\"url\":\"https://models.example/ggml/"
                  "\\\"base\\\"\\\\n\u00e9.bin\",\"version\":\"5359861\"}],\"schema_version\":1}");
}

TEST(ModelRegistryCanonicalPayloadTest, TextThatIsNotUtf8CannotBeCanonicalized) {
    ModelRegistryEntry broken = rewriteEntry();
    // The byte 0xFF can occur nowhere in UTF-8, so the encoder has to throw instead of
    // substituting a replacement character.
    broken.url = Text(std::string("https://x/\xff"));
    try {
        canonicalSignedPayloadData(unsignedList({broken}));
        ADD_FAILURE() << "encoded";
    } catch (const Error& error) {
        EXPECT_EQ(error.userMessage(), "The model registry payload could not be canonicalized.");
    }
}

TEST(ModelRegistryTrustEvaluatorTest, AcceptsAListSignedByATrustedKey) {
    const Signer signer;
    const ModelRegistryTrustEvaluator evaluator{{signer.anchor()}};
    const auto models = std::vector{rewriteEntry(), transcribeEntry()};
    EXPECT_EQ(evaluator.verifiedModels(signer.sign(unsignedList(models))), models);
    // An empty list with a good signature is a valid result, distinct from a refusal, which
    // throws.
    EXPECT_TRUE(evaluator.verifiedModels(signer.sign(unsignedList({}))).empty());

    // The algorithm name in any letter case; the stated digest in upper case.
    for (const char* algorithm : {"Ed25519", "ED25519"}) {
        // Signed afresh on each pass and edited afterwards. The edits do no harm because the
        // algorithm name and the stated digest lie outside the signed payload.
        auto response = signer.sign(unsignedList(models));
        response.signature->algorithm = algorithm;
        response.signature->payloadSHA256 =
            unicode::toUpper(response.signature->payloadSHA256.str());
        EXPECT_EQ(evaluator.verifiedModels(response), models) << algorithm;
    }
}

TEST(ModelRegistryTrustEvaluatorTest, EachCheckFailsInItsOrder) {
    const Signer signer;
    // Has the same key ID as signer but its own key, which the "signed by another key" case
    // depends on.
    const Signer stranger;
    const auto models = std::vector{rewriteEntry(), transcribeEntry()};
    const ModelRegistryResponse good = signer.sign(unsignedList(models));
    const std::string goodDigest = good.signature->payloadSHA256.str();
    // 64 characters, like a real digest, but with upper-case letters, so the mismatch case can
    // show that the error carries the lower-cased form "bb...b0".
    const std::string wrongDigest = std::string(63, 'B') + "0";

    struct Case {
        const char* name;
        // Gets the anchors as well as the response, because some failures come from the
        // evaluator's configuration and not from the list.
        std::function<void(ModelRegistryResponse&, std::vector<ModelRegistryTrustAnchor>&)> change;
        Error expected;
    };
    // Some cases break two things at once to show which check comes first: a missing signature
    // before the key lookup, signature encoding and payload encoding before the digest, and the
    // digest before the signature itself.
    const std::vector<Case> cases{
        {"no signature block, and nothing else checked",
         [](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>& anchors) {
             // Without anchors the key lookup would fail too, so getting missingSignature shows
             // that the block's presence is tested earlier.
             r.signature.reset();
             anchors.clear();
         },
         Error::missingSignature()},
        {"another algorithm, named as sent",
         [](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             r.signature->algorithm = "ES256";
         },
         Error::unsupportedSignatureAlgorithm("ES256")},
        {"no anchors",
         [](ModelRegistryResponse&, std::vector<ModelRegistryTrustAnchor>& anchors) {
             anchors.clear();
         },
         Error::unknownKeyID(signer.keyID)},
        {"key id differing in letter case",
         [](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // Key IDs are compared exactly, unlike algorithm names, which match in any letter
             // case.
             r.signature->keyID = "Murla-Registry-2026";
         },
         Error::unknownKeyID("Murla-Registry-2026")},
        {"anchor of another algorithm, named as configured",
         [](ModelRegistryResponse&, std::vector<ModelRegistryTrustAnchor>& anchors) {
             // The response still says ed25519, so the name in the error can only come from the
             // anchor.
             anchors[0].algorithm = "P256";
         },
         Error::unsupportedSignatureAlgorithm("P256")},
        {"public key of 31 bytes",
         [](ModelRegistryResponse&, std::vector<ModelRegistryTrustAnchor>& anchors) {
             // This is valid base64 that decodes to 31 bytes, while an Ed25519 public key has 32;
             // the length is checked apart from the encoding.
             anchors[0].publicKeyBase64 = crypto::base64Encode(Bytes(31, 7));
         },
         Error::invalidPublicKey(signer.keyID)},
        {"public key text with a line break",
         [](ModelRegistryResponse&, std::vector<ModelRegistryTrustAnchor>& anchors) {
             // A decoder that skips white space would recover the right key here and accept the
             // list; the strict one refuses the text.
             anchors[0].publicKeyBase64.insert(8, "\n");
         },
         Error::invalidPublicKey(signer.keyID)},
        {"only the first of two anchors with the key id is tried",
         [&](ModelRegistryResponse&, std::vector<ModelRegistryTrustAnchor>& anchors) {
             // The good anchor moves to second place. Falling through to it would verify the list,
             // so the expected error proves that the search stops at the first match.
             anchors.insert(anchors.begin(),
                            ModelRegistryTrustAnchor{signer.keyID, "ed25519", "not base64"});
         },
         Error::invalidPublicKey(signer.keyID)},
        {"signature text with a line break, whatever the digest says",
         [&](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             std::string broken = r.signature->signature.str();
             // Position 4 lies between two base64 groups, so dropping the line break would give
             // back a good signature; only strict decoding refuses it.
             r.signature->signature = broken.insert(4, "\n");
             r.signature->payloadSHA256 = wrongDigest;
         },
         Error::invalidSignatureEncoding()},
        {"payload not encodable",
         [&](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // 0xC3 opens a two-byte UTF-8 sequence that never finishes. With no canonical bytes
             // there is nothing to hash, so the wrong digest set below goes unreported.
             r.models[0].id = Text(std::string("\xc3"));
             r.signature->payloadSHA256 = wrongDigest;
         },
         Error::canonicalPayloadEncodingFailed()},
        {"wrong digest although the signature verifies, stated digest lower-cased",
         [&](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // Payload and signature are untouched, so verifying the signature alone would
             // succeed. The error takes the stated digest first and the computed one second.
             r.signature->payloadSHA256 = wrongDigest;
         },
         Error::payloadHashMismatch(unicode::toLower(wrongDigest), goodDigest)},
        {"entries changed after signing",
         [](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // Leaves only the rewrite entry, hence the one-entry list behind the expected
             // computed digest. The old signature no longer fits either, but the digest is
             // compared first.
             r.models.pop_back();
         },
         Error::payloadHashMismatch(goodDigest, crypto::sha256Hex(canonicalSignedPayloadData(
                                                    unsignedList({rewriteEntry()}))))},
        {"signed by another key",
         [&](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // Signs the unchanged payload, so the stated digest still matches and the failure has
             // to come from checking against the anchor's key.
             r.signature->signature =
                 crypto::base64Encode(stranger.key.sign(canonicalSignedPayloadData(r)));
         },
         Error::invalidSignature()},
        {"signature over the digest instead of the payload",
         [&](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // The stated digest remains correct here; what is signed is its 64-character hex
             // text, which must not pass for a signature over the payload.
             r.signature->signature = crypto::base64Encode(signer.key.sign(goodDigest));
         },
         Error::invalidSignature()},
        {"signature of the wrong length",
         [](ModelRegistryResponse& r, std::vector<ModelRegistryTrustAnchor>&) {
             // Decodes cleanly to three bytes, where an Ed25519 signature has 64. The encoding is
             // fine, so the error is invalidSignature and not invalidSignatureEncoding.
             r.signature->signature = "AAAA";
         },
         Error::invalidSignature()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case keep one change from leaking into the next, and the evaluator
        // is built only after change has edited the anchors.
        ModelRegistryResponse response = good;
        std::vector<ModelRegistryTrustAnchor> anchors{signer.anchor()};
        c.change(response, anchors);
        expectRefused(ModelRegistryTrustEvaluator{anchors}, response, c.expected);
    }
}

TEST(ModelRegistryTrustEvaluatorTest, SignerFormsOtherThanTheCanonicalOneFailAtTheDigest) {
    const Signer signer;
    const ModelRegistryTrustEvaluator evaluator{{signer.anchor()}};
    const ModelRegistryResponse list = unsignedList({rewriteEntry(), transcribeEntry()});
    const OrderedJson payload =
        toJson(ModelRegistrySignedPayload{1, list.generatedAt, list.models});

    // Slashes escaped, as a default encoder would write them.
    const std::string escaped = encodeJson(payload, {.escapeSlash = true, .sortKeys = true});
    // A null memory figure written for the entry that has none.
    OrderedJson withNull = payload;
    // Index 1 is the transcribe entry, the one without a memory figure, so the order of the list
    // above matters.
    withNull["models"][1]["ram_required_mb"] = nullptr;
    const std::string nulled = encodeJson(withNull, {.escapeSlash = false, .sortKeys = true});

    for (const auto& form : {escaped, nulled}) {
        // Signature and stated digest are consistent with the bytes in form. The refusal arises
        // because the evaluator encodes the list itself: equivalent JSON with different bytes
        // gives a different digest.
        const auto response = signer.sign(list, form);
        expectRefused(
            evaluator, response,
            Error::payloadHashMismatch(crypto::sha256Hex(form),
                                       crypto::sha256Hex(canonicalSignedPayloadData(list))));
    }
}

TEST(ModelRegistryTrustEvaluatorTest, ConfiguredKeyIsTheOnlyAnchor) {
    const Signer signer;
    const auto anchor = signer.anchor();
    const auto evaluator =
        ModelRegistryTrustEvaluator::configured(anchor.keyID, anchor.publicKeyBase64);
    EXPECT_EQ(evaluator.anchors, std::vector{anchor});
    EXPECT_EQ(evaluator.verifiedModels(signer.sign(unsignedList({rewriteEntry()}))).size(), 1u);

    // Nothing configured: every served list is refused.
    for (const auto& unconfigured : {ModelRegistryTrustEvaluator::configured("", ""),
                                     ModelRegistryTrustEvaluator::configured(anchor.keyID, "")}) {
        EXPECT_TRUE(unconfigured.anchors.empty());
        // Even a correctly signed empty list is refused, so an evaluator without anchors cannot be
        // mistaken for one that received no models.
        expectRefused(unconfigured, signer.sign(unsignedList({})),
                      Error::unknownKeyID(signer.keyID));
    }
}

TEST(ModelRegistrySignedPayloadTest, FollowsThePresenceRules) {
    // The raw string keeps the reverse solidi, so the URL arrives with JSON-escaped slashes, which
    // stand for plain ones. The paths name members of the sample, with 0 as the index of its
    // single entry; only the memory figure may be absent among those listed.
    test::expectWireContract<ModelRegistrySignedPayload>(
        R"({"schema_version":1,"generated_at":"2026-12-01T10:00:00Z","models":[{"id":"m",)"
        R"("family":"f","role":"rewrite","version":"1","url":"https:\/\/x\/m","sha256":"ab",)"
        R"("size_bytes":5,"ram_required_mb":10}]})",
        {test::requiredKey("/schema_version"), test::requiredKey("/generated_at"),
         test::requiredKey("/models"), test::requiredKey("/models/0/size_bytes"),
         test::optionalKey("/models/0/ram_required_mb")});
}

} // namespace
} // namespace murla

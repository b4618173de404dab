/*
 * Tests the manual export codec from both sides: the file it writes, the order in which reading
 * checks it, and the preview built from a payload. The tampering tests encode a sample, parse the
 * bytes into a JSON document, edit that document and serialise it again without the codec. The
 * stored hash therefore stays as the test left it, and the error raised by decoding shows which
 * check refused the file. Other tests go the opposite way and prove which edits leave the checksum
 * valid.
 */
#include "ArchiveFixtures.hpp"
#include "base/Json.hpp"

#include "base/Unicode.hpp"
#include "core/archive/ManualExportImportArchive.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace murla {
namespace {

using test::at;
using test::samplePayload;

// The envelope of an export file as a JSON document, for tampering.
OrderedJson exportedDocument(const ManualExportImportPayload& payload = samplePayload()) {
    return parseJson(ManualExportImportCodec::encode(payload));
}

std::string text(const OrderedJson& document) {
    return encodeJson(document);
}

// Catches just the codec's own error type, so a DecodingError escapes and fails the calling test.
// ADD_FAILURE is used because FAIL cannot return from a function with a result; the tooLarge(0)
// after it merely satisfies the return type once the failure is recorded.
ManualExportImportError decodeError(const std::string& bytes) {
    try {
        ManualExportImportCodec::decode(bytes);
    } catch (const ManualExportImportError& error) {
        return error;
    }
    ADD_FAILURE() << "the file was accepted";
    return ManualExportImportError::tooLarge(0);
}

TEST(ManualExportImportCodec, WritesASortedPrettyEnvelopeThatReadsBack) {
    const std::string file = ManualExportImportCodec::encode(samplePayload());
    const OrderedJson document = parseJson(file);
    EXPECT_EQ(test::jsonKeys(document),
              (std::vector<std::string>{"kind", "payload", "payload_sha256", "version"}));
    // Pins the layout: a line break, two spaces of indentation and a space after the colon.
    EXPECT_NE(file.find("\n  \"kind\": \"murla.manual_export.v1\""), std::string::npos);
    // The slash is written escaped. The doubled backslash here is one backslash in the file.
    EXPECT_NE(file.find("Work \\/ Email"), std::string::npos);
    EXPECT_EQ(document["payload_sha256"],
              "d4eb0676d4dc9905fb579de82d0bf4757b5bb3f2bb918c76b9fbbd6ed796332c");
    // The stored hash covers the canonical payload, not the bytes of the whole file.
    EXPECT_NE(manualExportImportSHA256Hex(file), document["payload_sha256"]);

    const auto envelope = ManualExportImportCodec::decode(file);
    EXPECT_EQ(envelope.version, 1);
    EXPECT_EQ(envelope.kind, "murla.manual_export.v1");
    EXPECT_EQ(envelope.payloadSHA256, document["payload_sha256"].get<std::string>());
    // The export time loses its fraction of a second; everything else is the normalised sample.
    auto expected = samplePayload().normalized();
    expected.exportedAt = at("2026-03-01T12:00:00Z");
    EXPECT_EQ(envelope.payload, expected);
}

TEST(ManualExportImportCodec, ChecksInOrderKindThenPayloadVersionThenChecksum) {
    struct Tamper {
        const char* name;
        std::function<void(OrderedJson&)> change;
        ManualExportImportError expected;
    };
    const OrderedJson original = exportedDocument();
    // The padded case uses this value twice. Its payload is untouched, so the recomputed hash
    // equals the original, while the stored one is reported with its leading space: reading does
    // not trim it.
    const std::string storedHash = original["payload_sha256"];
    const std::vector<Tamper> cases{
        {"envelope version 2, payload damaged too",
         [](OrderedJson& d) {
             // Two faults at once: the changed term alone would break the checksum, so getting the
             // envelope error shows that the envelope is checked first.
             d["version"] = 2;
             d["payload"]["personalDictionary"]["preferredTerms"][0] = "changed";
         },
         ManualExportImportError::unsupportedEnvelope(2, "murla.manual_export.v1")},
        {"iCloud kind", [](OrderedJson& d) { d["kind"] = "murla.cloudkit_private_sync.v1"; },
         ManualExportImportError::unsupportedEnvelope(1, "murla.cloudkit_private_sync.v1")},
        {"kind in capitals", [](OrderedJson& d) { d["kind"] = "MURLA.MANUAL_EXPORT.V1"; },
         ManualExportImportError::unsupportedEnvelope(1, "MURLA.MANUAL_EXPORT.V1")},
        {"payload version 2 with a wrong hash",
         [](OrderedJson& d) {
             // Again two faults, this time to show that the payload version is checked before the
             // hash.
             d["payload"]["version"] = 2;
             d["payload_sha256"] = std::string(64, '0');
         },
         ManualExportImportError::unsupportedPayloadVersion(2)},
        {"padded hash",
         [](OrderedJson& d) { d["payload_sha256"] = " " + d["payload_sha256"].get<std::string>(); },
         ManualExportImportError::checksumMismatch(" " + storedHash, storedHash)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so no damage carries over to the next.
        OrderedJson document = original;
        c.change(document);
        EXPECT_EQ(decodeError(text(document)), c.expected);
    }
}

TEST(ManualExportImportCodec, ChecksumMismatchNamesTheStoredAndTheRecomputedHash) {
    OrderedJson document = exportedDocument();
    const std::string stored = document["payload_sha256"];
    // The error is expected to hold the lower-case form, so the stored hash is folded to lower
    // case before it is compared and reported.
    document["payload_sha256"] = unicode::toUpper(stored);
    document["payload"]["personalDictionary"]["preferredTerms"][0] = "Kubectl";

    auto changed = decodeJson<ManualExportImportPayload>(text(document["payload"]));
    // Repeats the reader's steps by hand: decode the payload, normalise it, write it canonically,
    // hash that text.
    const std::string recomputed =
        manualExportImportSHA256Hex(ManualExportImportCodec::canonicalJson(changed.normalized()));
    const auto error = decodeError(text(document));
    EXPECT_EQ(error, ManualExportImportError::checksumMismatch(stored, recomputed));
    EXPECT_STREQ(error.what(), "This Murla export file failed its checksum validation.");
    // The hashes travel in the error object; the message shown to the user leaves the stored one
    // out.
    EXPECT_EQ(std::string(error.what()).find(stored), std::string::npos);
}

// Reverses one level only, since nested values are copied as they are. That is why the caller
// reverses the payload separately. It relies on OrderedJson keeping insertion order.
OrderedJson reversedMembers(const OrderedJson& object) {
    OrderedJson reversed = OrderedJson::object();
    for (auto it = object.rbegin(); it != object.rend(); ++it) {
        reversed[it.key()] = it.value();
    }
    return reversed;
}

TEST(ManualExportImportCodec, AcceptsWhatSortingAndNormalisationMakeEqual) {
    auto payload = samplePayload();
    payload.voiceHistory->push_back(
        test::voiceRecord("2026-03-01T10:00:00Z", "2026-03-01T10:00:05Z"));
    // Both terms must survive normalisation, or swapping them at the end would change nothing.
    payload.personalDictionary->preferredTerms = {"Kubernetes", "Podman"};
    const OrderedJson original = exportedDocument(payload);
    const std::string stored = original["payload_sha256"];

    // Members in another order, other scopes, the history reversed (its end times differ) and
    // upper-case digits: still the same file.
    OrderedJson document = reversedMembers(original);
    document["payload"] = reversedMembers(original["payload"]);
    auto history = original["payload"]["voiceHistory"];
    document["payload"]["voiceHistory"] = OrderedJson::array({history[1], history[0]});
    // Naming a single scope is harmless because normalisation rebuilds the list from the sections
    // present before hashing.
    document["payload"]["scopes"] = OrderedJson::array({"voice_history"});
    document["payload_sha256"] = unicode::toUpper(stored);
    const auto envelope = ManualExportImportCodec::decode(text(document));
    EXPECT_EQ(envelope.payloadSHA256, stored);
    EXPECT_EQ(toSorted(toJson(envelope)), toSorted(original));

    // The order of dictionary terms is part of the settings.
    document["payload"]["personalDictionary"]["preferredTerms"] =
        OrderedJson::array({"Podman", "Kubernetes"});
    // Everything else in this document was accepted just above, so the swapped terms alone cause
    // the mismatch.
    EXPECT_EQ(decodeError(text(document)).errorCase(),
              ManualExportImportError::Case::checksumMismatch);
}

TEST(ManualExportImportCodec, ReaderErrorsPassThroughAndLargeFilesAreRefusedUnread) {
    OrderedJson document = exportedDocument();
    document.erase("payload_sha256");
    EXPECT_THROW(ManualExportImportCodec::decode(text(document)), DecodingError);
    EXPECT_THROW(ManualExportImportCodec::decode("{not json"), DecodingError);

    // One byte over the limit, and blanks are not valid JSON. Getting tooLarge instead of a
    // DecodingError shows that the size is tested before parsing.
    const std::string huge(kMaximumSettingsArchiveBytes + 1, ' ');
    const auto error = decodeError(huge);
    EXPECT_EQ(error, ManualExportImportError::tooLarge(huge.size()));
    EXPECT_NE(std::string(error.what()).find("16 MB"), std::string::npos);
}

TEST(ManualExportImportCodec, FractionsOfASecondDoNotChangeTheChecksum) {
    auto a = samplePayload();
    auto b = samplePayload();
    // The shifted time must stay within the same second, because whole seconds are part of the
    // hashed text.
    b.exportedAt += std::chrono::milliseconds(100);
    EXPECT_EQ(parseJson(ManualExportImportCodec::encode(a))["payload_sha256"],
              parseJson(ManualExportImportCodec::encode(b))["payload_sha256"]);
}

TEST(ManualExportImportPreview, CountsWhatNormalisationLeaves) {
    auto payload = samplePayload();
    std::vector<VoiceSessionMetadata> history;
    for (int i = 0; i < 150; ++i) {
        // All 150 records are identical, yet 100 are counted below: normalisation caps the history
        // but does not merge duplicates.
        history.push_back(test::voiceRecord("2026-01-01T00:00:00Z", "2026-01-01T00:00:01Z"));
    }
    payload.voiceHistory = history;

    const ManualExportImportPreview refused(payload, false);
    // The second argument says whether voice history may be imported. False adds a reason for
    // skipping but leaves the archive's count as it is.
    EXPECT_EQ(refused.scopes.size(), 4u);
    EXPECT_EQ(refused.styleProfileName, Text("Work / Email"));
    EXPECT_TRUE(refused.hasStyleProfile);
    EXPECT_EQ(refused.preferredTermCount, 1); // "kubernetes" repeats, "SYSTEMD" is never-correct
    EXPECT_EQ(refused.neverCorrectTermCount, 1);
    EXPECT_EQ(refused.archiveVoiceHistoryCount, 100);
    EXPECT_EQ(refused.voiceHistorySkippedReason,
              Text("Turn on encrypted voice metadata before importing voice history."));
    EXPECT_EQ(ManualExportImportPreview(payload, true).voiceHistorySkippedReason, std::nullopt);

    // The section is present but empty, so there is nothing to skip and no reason is given even
    // with false.
    payload.voiceHistory = std::vector<VoiceSessionMetadata>{};
    payload.styleProfile.reset();
    const ManualExportImportPreview empty(payload, false);
    EXPECT_EQ(empty.archiveVoiceHistoryCount, 0);
    EXPECT_EQ(empty.voiceHistorySkippedReason, std::nullopt);
    EXPECT_FALSE(empty.hasStyleProfile);
    const OrderedJson json = toJson(empty);
    // A missing name is left out, not written as null, and must still read back as none.
    EXPECT_FALSE(json.contains("styleProfileName"));
    EXPECT_EQ(decodeJson<ManualExportImportPreview>(encodeJson(json)), empty);
}

} // namespace
} // namespace murla

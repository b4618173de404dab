/*
 * Pins the JSON form and the equality rules of a model list and its entries. Two builders supply
 * filled records that the tests encode, send through a round trip or alter. Hand-written texts
 * cover what the builders cannot produce: missing, null, unknown and wrongly typed values. A list
 * is read as a whole or not at all, and the error has to name the field that broke it.
 */
#include "core/wire/ModelRegistry.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

// Returns a new entry on each call, so a test can alter its copy and compare it with an unaltered
// one. Values are given by position, so a change in the order of the type's members has to be
// repeated here.
ModelRegistryEntry qwenEntry() {
    return ModelRegistryEntry{
        "qwen2.5-0.5b-instruct-q4_k_m",
        "qwen2.5",
        "rewrite",
        "df5bf013",
        "https://models.example/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/"
        "df5bf01389a39c743ab467d734bf501681e041c5/qwen2.5-0.5b-instruct-q4_k_m.gguf",
        "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db",
        491400032,
        2048,
    };
}

// The second model leaves out its memory need, so a round trip of this list covers entries with
// and without that value.
ModelRegistryResponse signedResponse() {
    ModelRegistryEntry whisper{"whisper-tiny.en",
                               "whisper.cpp",
                               "transcribe",
                               "80da2d8",
                               "https://models.example/tiny.bin",
                               std::string(64, 'a'),
                               77691713};
    return ModelRegistryResponse{
        1,
        "2026-12-01T10:00:00Z",
        {qwenEntry(), whisper},
        ModelRegistrySignature{"ed25519", "murla-2026", std::string(64, 'b'), "c2lnbmF0dXJl"}};
}

TEST(ModelRegistryEntry, EncodesSnakeCaseKeysInDeclarationOrder) {
    // Slash escaping is switched off so that the expected URL can be written with plain slashes.
    // The exact text also fixes the order of the keys.
    EXPECT_EQ(
        encodeJson(toJson(qwenEntry()), {.escapeSlash = false}),
        R"({"id":"qwen2.5-0.5b-instruct-q4_k_m","family":"qwen2.5","role":"rewrite",)"
        R"("version":"df5bf013","url":"https://models.example/Qwen/Qwen2.5-0.5B-Instruct-GGUF/)"
        R"(resolve/df5bf01389a39c743ab467d734bf501681e041c5/qwen2.5-0.5b-instruct-q4_k_m.gguf",)"
        R"("sha256":"74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db",)"
        R"("size_bytes":491400032,"ram_required_mb":2048})");
}

TEST(ModelRegistryEntry, MissingOrNullMemoryNeedReadsAsAbsentAndIsNotWritten) {
    // The first pass adds nothing, which leaves the key out; the second adds it with a null. Both
    // texts also carry an unknown nested key, which must be ignored.
    for (const std::string& ram : {std::string(), std::string(R"(,"ram_required_mb":null)")}) {
        const auto entry = decodeJson<ModelRegistryEntry>(
            R"({"id":"m","family":"f","role":"rewrite","version":"1","url":"https://x/m",)"
            R"("sha256":"ab","size_bytes":5,"unknown":{"nested":[1]})" +
            ram + "}");
        EXPECT_EQ(entry.ramRequiredMB, std::nullopt);
        EXPECT_FALSE(toJson(entry).contains("ram_required_mb"));
    }
}

TEST(ModelRegistryResponse, RoundTripsThroughJson) {
    // The second list has no signature and uses "later" as its time, which shows that the time is
    // carried as text and not checked as a date.
    for (auto response : {signedResponse(), ModelRegistryResponse{3, "later", {}}}) {
        const std::string text = encodeJson(toJson(response));
        EXPECT_EQ(decodeJson<ModelRegistryResponse>(text), response) << text;
    }
}

TEST(ModelRegistryResponse, UnsignedListEqualsOneBuiltWithoutSignature) {
    const auto decoded = decodeJson<ModelRegistryResponse>(
        R"({"schema_version":1,"generated_at":"2026-12-01T10:00:00Z","models":[]})");
    // Leaving out the signature argument must give the same state as decoding a text without that
    // key.
    EXPECT_EQ(decoded, (ModelRegistryResponse{1, "2026-12-01T10:00:00Z", {}}));
    EXPECT_TRUE(decoded.models.empty());
    EXPECT_FALSE(toJson(decoded).contains("signature"));
}

TEST(ModelRegistryResponse, AnyBrokenRequiredFieldFailsTheWholeList) {
    // Valid by itself, so that in the first case below it can stand ahead of the broken entry. The
    // error must then report index 1, which shows that the path names the entry at fault and not
    // just the list.
    const std::string entry =
        R"({"id":"m","family":"f","role":"rewrite","version":"1","url":"u","sha256":"ab",)"
        R"("size_bytes":5})";
    const std::string entryWithoutSize =
        R"({"id":"n","family":"f","role":"rewrite","version":"1","url":"u","sha256":"ab"})";
    const std::string signatureWithoutKey =
        R"({"algorithm":"ed25519","payload_sha256":"ab","signature":"c2ln"})";
    struct Case {
        std::string document;
        // Only has to occur somewhere in the reported path, so a longer path that contains it also
        // passes.
        std::string failingPath;
    };
    // Numbers are read strictly: the text "1", the fraction 1.5 and the value true are all refused
    // where an integer is expected. The last case shows that an optional field is no exception: a
    // memory need of the wrong type fails the list and is not read as absent.
    const std::vector<Case> cases{
        {R"({"schema_version":1,"generated_at":"t","models":[)" + entry + "," + entryWithoutSize +
             "]}",
         "models[1].size_bytes"},
        {R"({"schema_version":1,"generated_at":"t","models":[],"signature":)" +
             signatureWithoutKey + "}",
         "signature.key_id"},
        {R"({"schema_version":1,"generated_at":null,"models":[]})", "generated_at"},
        {R"({"schema_version":"1","generated_at":"t","models":[]})", "schema_version"},
        {R"({"schema_version":1.5,"generated_at":"t","models":[]})", "schema_version"},
        {R"({"schema_version":1,"generated_at":"t"})", "models"},
        {R"({"schema_version":1,"generated_at":"t","models":[{"id":"m","family":"f","role":)"
         R"("rewrite","version":"1","url":"u","sha256":"ab","size_bytes":true}]})",
         "models[0].size_bytes"},
        {R"({"schema_version":1,"generated_at":"t","models":[{"id":"m","family":"f","role":)"
         R"("rewrite","version":"1","url":"u","sha256":"ab","size_bytes":5,)"
         R"("ram_required_mb":"2048"}]})",
         "models[0].ram_required_mb"},
    };
    for (const auto& c : cases) {
        try {
            decodeJson<ModelRegistryResponse>(c.document);
            // Without this line a document that decoded successfully would pass unnoticed, because
            // the path check runs only in the catch block.
            ADD_FAILURE() << "decoded: " << c.document;
        } catch (const DecodingError& error) {
            EXPECT_NE(error.path().find(c.failingPath), std::string::npos)
                << error.path() << " for " << c.document;
        }
    }
}

TEST(ModelRegistryEntry, EqualityIsCanonicalButCaseSensitive) {
    auto upper = qwenEntry();
    // The same hexadecimal digits in capitals. Hashes are compared as text, so code that mixes
    // cases has to normalise them before comparing.
    upper.sha256 = "74A4DA8C9FDBCD15BD1F6D01D621410D31C6FC00986F5EB687824E7B93D7A9DB";
    EXPECT_NE(upper, qwenEntry());

    auto composed = qwenEntry();
    auto decomposed = qwenEntry();
    // The single character U+00E9 and the letter e followed by U+0301 are canonically equivalent
    // spellings, so the entries must be equal although their bytes differ.
    composed.family = "caf\u00e9";
    decomposed.family = "cafe\u0301";
    EXPECT_EQ(composed, decomposed);

    auto withoutMemory = qwenEntry();
    // An absent memory need differs from a stated one, so the optional field takes part in
    // equality.
    withoutMemory.ramRequiredMB.reset();
    EXPECT_NE(withoutMemory, qwenEntry());
}

} // namespace
} // namespace murla

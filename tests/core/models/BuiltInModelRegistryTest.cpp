#include "core/models/BuiltInModelRegistry.hpp"

#include "ModelFixtures.hpp"
#include "core/models/LocalModelStore.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

namespace registry = BuiltInModelRegistry;

std::vector<std::string> idsOf(const std::vector<ModelRegistryEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        ids.push_back(entry.id.str());
    }
    return ids;
}

ModelRegistryEntry servedEntry(std::string id, std::string url = "https://example.org/m.gguf",
                               std::string sha256 = std::string(64, 'c')) {
    return ModelRegistryEntry(id, "qwen3", "rewrite", "v2", url, sha256, 42, 1024);
}

// A wrong digest makes a model impossible to install, so the table is pinned here once more,
// in full.
struct PinnedEntry {
    const char* id;
    const char* family;
    const char* role;
    const char* installedFile; // where the store puts the verified download
    const char* urlPath;       // below the hosting service's address
    const char* sha256;
    std::int64_t sizeBytes;
    std::int64_t ramRequiredMB;
};

const PinnedEntry kPinned[] = {
    {"qwen2.5-0.5b-instruct-q4_k_m", "qwen2.5", "rewrite",
     "rewrite/qwen2.5-0.5b-instruct-q4_k_m-df5bf013.gguf",
     "/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/df5bf01389a39c743ab467d734bf501681e041c5/"
     "qwen2.5-0.5b-instruct-q4_k_m.gguf",
     "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db", 491400032, 2048},
    {"qwen2.5-1.5b-instruct-q4_k_m", "qwen2.5", "rewrite",
     "rewrite/qwen2.5-1.5b-instruct-q4_k_m-91cad511.gguf",
     "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/91cad51170dc346986eccefdc2dd33a9da36ead9/"
     "qwen2.5-1.5b-instruct-q4_k_m.gguf",
     "6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e", 1117320736, 4096},
    {"qwen3-4b-q4_k_m", "qwen3", "rewrite", "rewrite/qwen3-4b-q4_k_m-bc640142.gguf",
     "/Qwen/Qwen3-4B-GGUF/resolve/bc640142c66e1fdd12af0bd68f40445458f3869b/Qwen3-4B-Q4_K_M.gguf",
     "7485fe6f11af29433bc51cab58009521f205840f5b4ae3a32fa7f92e8534fdf5", 2497280256, 8192},
    {"qwen3.5-4b-q4_k_m", "qwen3.5", "rewrite", "rewrite/qwen3.5-4b-q4_k_m-46c18695.gguf",
     "/bartowski/Qwen_Qwen3.5-4B-GGUF/resolve/46c186957c9958ec509a674dbb1326fff49f042b/"
     "Qwen_Qwen3.5-4B-Q4_K_M.gguf",
     "68c9c6bfeecee13dd3b3c1de7f73b2d86e5feadc100f0f50e5e11fd2388ca66d", 2871743520, 8192},
    {"phi-4-mini-instruct-q4_k_m", "phi-4-mini", "rewrite",
     "rewrite/phi-4-mini-instruct-q4_k_m-78eb92a4.gguf",
     "/unsloth/Phi-4-mini-instruct-GGUF/resolve/78eb92a46fc37e6b524df991ed9aca9bc6aa7b80/"
     "Phi-4-mini-instruct-Q4_K_M.gguf",
     "88c00229914083cd112853aab84ed51b87bdf6b9ce42f532d8c85c7c63b1730a", 2491874272, 8192},
    {"gemma-4-e2b-it-q4_k_m", "gemma4", "rewrite", "rewrite/gemma-4-e2b-it-q4_k_m-90f9618.gguf",
     "/unsloth/gemma-4-E2B-it-GGUF/resolve/90f9618340396838ee7ff5b0ba2da27da62953d3/"
     "gemma-4-E2B-it-Q4_K_M.gguf",
     "9378bc471710229ef165709b62e34bfb62231420ddaf6d729e727305b5b8672d", 3106736256, 8192},
    {"gemma-4-e4b-it-q4_k_m", "gemma4", "rewrite", "rewrite/gemma-4-e4b-it-q4_k_m-653803f.gguf",
     "/unsloth/gemma-4-E4B-it-GGUF/resolve/653803f092503c04a65164346f3208a36e707693/"
     "gemma-4-E4B-it-Q4_K_M.gguf",
     "519b9793ed6ce0ff530f1b7c96e848e08e49e7af4d57bb97f76215963a54146d", 4977169568, 12288},
    {"whisper-tiny.en-ggml", "whisper.cpp", "transcribe",
     "transcribe/whisper-tiny.en-ggml-80da2d8.bin",
     "/ggerganov/whisper.cpp/resolve/80da2d8bfee42b0e836fc3a9890373e5defc00a6/ggml-tiny.en.bin",
     "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", 77704715, 1024},
    {"whisper-base.en-ggml", "whisper.cpp", "transcribe",
     "transcribe/whisper-base.en-ggml-5359861c.bin",
     "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.en.bin",
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147964211, 2048},
    {"whisper-small.en-ggml", "whisper.cpp", "transcribe",
     "transcribe/whisper-small.en-ggml-5359861c.bin",
     "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.en.bin",
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 487614201, 4096},
};

TEST(BuiltInModelRegistry, EntriesMatchThePinnedTable) {
    test::TempDir temp;
    const LocalModelStore store(temp.path());
    const auto& all = registry::allModels();
    ASSERT_EQ(all.size(), std::size(kPinned));
    EXPECT_EQ(registry::rewriteModels().size(), 7u);
    EXPECT_EQ(registry::transcriptionModels().size(), 3u);
    EXPECT_TRUE(std::equal(registry::rewriteModels().begin(), registry::rewriteModels().end(),
                           all.begin()));
    EXPECT_TRUE(std::equal(registry::transcriptionModels().begin(),
                           registry::transcriptionModels().end(), all.begin() + 7));

    for (std::size_t i = 0; i < all.size(); ++i) {
        const ModelRegistryEntry& entry = all[i];
        const PinnedEntry& pinned = kPinned[i];
        SCOPED_TRACE(pinned.id);
        EXPECT_EQ(entry.id, pinned.id);
        EXPECT_EQ(entry.family, pinned.family);
        EXPECT_EQ(entry.role, pinned.role);
        EXPECT_EQ(entry.ramRequiredMB, pinned.ramRequiredMB);
        EXPECT_EQ(entry.url, std::string("https://huggingface.co") + pinned.urlPath);
        EXPECT_EQ(entry.sha256, pinned.sha256);
        EXPECT_EQ(entry.sizeBytes, pinned.sizeBytes);
        EXPECT_EQ(store.localPath(entry),
                  std::filesystem::canonical(temp.path()) / pinned.installedFile);
        const std::string extension = entry.role == "rewrite" ? ".gguf" : ".bin";

        // Every entry downloads over HTTPS from a pinned revision whose first digits are the
        // version, and names a file of the role's kind.
        const std::string url = entry.url.str();
        EXPECT_EQ(url.rfind("https://huggingface.co/", 0), 0u) << url;
        const auto resolve = url.find("/resolve/");
        ASSERT_NE(resolve, std::string::npos) << url;
        const std::string revision = url.substr(resolve + 9, 40);
        EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos) << url;
        EXPECT_EQ(url.at(resolve + 9 + 40), '/') << url;
        EXPECT_EQ(revision.rfind(entry.version.str(), 0), 0u) << url;
        EXPECT_EQ(url.substr(url.size() - extension.size()), extension) << url;

        EXPECT_EQ(entry.sha256.size(), 64u);
        EXPECT_EQ(entry.sha256.str().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_GT(entry.sizeBytes, 0);
        EXPECT_FALSE(registry::isBlocked(entry));
    }
}

TEST(BuiltInModelRegistry, ResponseIsTheUnsignedBuiltInList) {
    const ModelRegistryResponse response = registry::response();
    EXPECT_EQ(response.schemaVersion, 1);
    EXPECT_EQ(response.generatedAt, "2026-05-19T00:00:00.000Z");
    EXPECT_EQ(response.models, registry::allModels());
    EXPECT_FALSE(response.signature.has_value());
}

TEST(BuiltInModelRegistry, EntryBlockTestLowerCasesDigestAndURLButNotID) {
    struct Case {
        const char* name;
        ModelRegistryEntry entry;
        bool blocked;
    };
    const Case cases[] = {
        {"blocked id", servedEntry("qwen2.5-3b-instruct-q4_k_m"), true},
        {"blocked id in other letter case", servedEntry("Gemma-3-4b-it-Q4_K_M"), false},
        {"blocked digest in upper case",
         servedEntry("fresh", "https://example.org/m.gguf",
                     "626B4A6678B86442240E33DF819E00132D3BA7DDDFE1CDC4FBB18E0A9615C62D"),
         true},
        {"first URL fragment in mixed case",
         servedEntry("fresh",
                     "https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/x/a.gguf"),
         true},
        {"second URL fragment",
         servedEntry("fresh",
                     "https://huggingface.co/bartowski/google_gemma-3-4b-it-GGUF/resolve/x/a.gguf"),
         true},
        {"fragment without its closing slash",
         servedEntry("fresh", "https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF-next/a.gguf"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry::isBlocked(c.entry), c.blocked);
    }
}

TEST(BuiltInModelRegistry, RecordBlockTestUsesIDAndDigestOnly) {
    LocalModelRecord blockedByID = test::installedModel("gemma-3-4b-it-q4_k_m");
    EXPECT_TRUE(registry::isBlocked(blockedByID));

    LocalModelRecord blockedByDigest = test::installedModel("anything");
    blockedByDigest.sha256 = "4996030242583A40AA151FF93F49ED787AC8C25E4120C3AE4588B2E2A7D1AE94";
    EXPECT_TRUE(registry::isBlocked(blockedByDigest));

    EXPECT_FALSE(registry::isBlocked(test::installedModel("qwen3-4b-q4_k_m")));
}

TEST(BuiltInModelRegistry, MergeWithNothingServedIsTheBuiltInList) {
    EXPECT_EQ(registry::mergingBuiltIns({}), registry::allModels());
}

TEST(BuiltInModelRegistry, ServedEntriesReplaceBuiltInsAndKeepTheirOrder) {
    const ModelRegistryEntry newerQwen3 = servedEntry("qwen3-4b-q4_k_m");
    const ModelRegistryEntry fresh = servedEntry("fresh-model");
    const std::vector<ModelRegistryEntry> merged =
        registry::mergingBuiltIns({newerQwen3, fresh, fresh});

    ASSERT_EQ(merged.size(), 12u);
    EXPECT_EQ(merged[0], newerQwen3);
    EXPECT_EQ(merged[1], fresh);
    EXPECT_EQ(merged[2], fresh);
    const std::vector<std::string> ids = idsOf(merged);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "qwen3-4b-q4_k_m"), 1);

    // The remaining built-ins follow in their own order, the replaced one left out.
    std::vector<std::string> expectedTail = idsOf(registry::allModels());
    std::erase(expectedTail, "qwen3-4b-q4_k_m");
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 3, ids.end()), expectedTail);
}

TEST(BuiltInModelRegistry, MergeDropsBlockedServedEntries) {
    const std::vector<ModelRegistryEntry> served = {
        servedEntry("qwen2.5-0.5b-instruct-q4_k_m",
                    "https://huggingface.co/QWEN/qwen2.5-3b-INSTRUCT-gguf/resolve/x/a.gguf"),
        servedEntry("Qwen2.5-3B-instruct-q4_k_m"),
    };
    const std::vector<ModelRegistryEntry> merged = registry::mergingBuiltIns(served);

    // The blocked replacement is dropped, so the built-in entry of that id stays in use; an id
    // that only resembles a blocked one in another letter case is kept.
    ASSERT_EQ(merged.size(), 11u);
    EXPECT_EQ(merged[0], served[1]);
    EXPECT_EQ(merged[1], registry::allModels()[0]);
}

TEST(BuiltInModelRegistry, StarterEntries) {
    EXPECT_EQ(registry::starterEntry("rewrite"), registry::rewriteModels()[0]);
    EXPECT_EQ(registry::starterEntry("transcribe"), registry::transcriptionModels()[0]);
    EXPECT_EQ(registry::starterEntry("rewrite")->id, registry::starterRewriteModelID);
    EXPECT_EQ(registry::starterEntry("transcribe")->id, registry::starterTranscriptionModelID);
    for (const char* role : {"Rewrite", "Transcribe", "", "rewrite "}) {
        SCOPED_TRACE(role);
        EXPECT_EQ(registry::starterEntry(role), std::nullopt);
    }
}

} // namespace
} // namespace murla

/*
 * Builds the fixed model lists from two constant tables and applies the block lists to served
 * entries and installed records. The first call of rewriteModels, transcriptionModels or allModels
 * turns table rows into registry entries, and later calls return references to the same vectors.
 * mergingBuiltIns joins a served list to the built-in one, while response and starterEntry read
 * from allModels.
 */
#include "core/models/BuiltInModelRegistry.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace murla::BuiltInModelRegistry {
namespace {

// Every built-in file lives on the public model hosting service, pinned to a revision. The
// whisper.cpp project's converted models are published by the project author's account; the
// Qwen3.5 4B conversion comes from a community account that converts many GGUF models.
constexpr std::string_view kHost = "https://huggingface.co";

// One table row; the views point at string literals, so they stay valid for the whole run. The
// path starts with a slash because entriesOf puts it straight after kHost.
struct BuiltInFile {
    std::string_view id;
    std::string_view family;
    std::string_view version;
    std::string_view path;
    std::string_view sha256;
    std::int64_t sizeBytes;
    std::int64_t ramRequiredMB;
};

// The order of the rows is the order in which rewriteModels returns them. When adding a row, raise
// the array size as well: too many rows do not compile, while too few leave an entry of empty
// views and zeros.
constexpr std::array<BuiltInFile, 7> kRewriteFiles{{
    {"qwen2.5-0.5b-instruct-q4_k_m", "qwen2.5", "df5bf013",
     "/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/df5bf01389a39c743ab467d734bf501681e041c5/"
     "qwen2.5-0.5b-instruct-q4_k_m.gguf",
     "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db", 491400032, 2048},
    {"qwen2.5-1.5b-instruct-q4_k_m", "qwen2.5", "91cad511",
     "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/91cad51170dc346986eccefdc2dd33a9da36ead9/"
     "qwen2.5-1.5b-instruct-q4_k_m.gguf",
     "6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e", 1117320736, 4096},
    {"qwen3-4b-q4_k_m", "qwen3", "bc640142",
     "/Qwen/Qwen3-4B-GGUF/resolve/bc640142c66e1fdd12af0bd68f40445458f3869b/Qwen3-4B-Q4_K_M.gguf",
     "7485fe6f11af29433bc51cab58009521f205840f5b4ae3a32fa7f92e8534fdf5", 2497280256, 8192},
    {"qwen3.5-4b-q4_k_m", "qwen3.5", "46c18695",
     "/bartowski/Qwen_Qwen3.5-4B-GGUF/resolve/46c186957c9958ec509a674dbb1326fff49f042b/"
     "Qwen_Qwen3.5-4B-Q4_K_M.gguf",
     "68c9c6bfeecee13dd3b3c1de7f73b2d86e5feadc100f0f50e5e11fd2388ca66d", 2871743520, 8192},
    {"phi-4-mini-instruct-q4_k_m", "phi-4-mini", "78eb92a4",
     "/unsloth/Phi-4-mini-instruct-GGUF/resolve/78eb92a46fc37e6b524df991ed9aca9bc6aa7b80/"
     "Phi-4-mini-instruct-Q4_K_M.gguf",
     "88c00229914083cd112853aab84ed51b87bdf6b9ce42f532d8c85c7c63b1730a", 2491874272, 8192},
    {"gemma-4-e2b-it-q4_k_m", "gemma4", "90f9618",
     "/unsloth/gemma-4-E2B-it-GGUF/resolve/90f9618340396838ee7ff5b0ba2da27da62953d3/"
     "gemma-4-E2B-it-Q4_K_M.gguf",
     "9378bc471710229ef165709b62e34bfb62231420ddaf6d729e727305b5b8672d", 3106736256, 8192},
    {"gemma-4-e4b-it-q4_k_m", "gemma4", "653803f",
     "/unsloth/gemma-4-E4B-it-GGUF/resolve/653803f092503c04a65164346f3208a36e707693/"
     "gemma-4-E4B-it-Q4_K_M.gguf",
     "519b9793ed6ce0ff530f1b7c96e848e08e49e7af4d57bb97f76215963a54146d", 4977169568, 12288},
}};

constexpr std::array<BuiltInFile, 3> kTranscriptionFiles{{
    {"whisper-tiny.en-ggml", "whisper.cpp", "80da2d8",
     "/ggerganov/whisper.cpp/resolve/80da2d8bfee42b0e836fc3a9890373e5defc00a6/ggml-tiny.en.bin",
     "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", 77704715, 1024},
    {"whisper-base.en-ggml", "whisper.cpp", "5359861c",
     "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.en.bin",
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147964211, 2048},
    {"whisper-small.en-ggml", "whisper.cpp", "5359861c",
     "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.en.bin",
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 487614201, 4096},
}};

// Shared by both tables; the role is not in the rows and comes from the caller. N is deduced from
// the array type, so the reserve fits exactly.
template <std::size_t N>
std::vector<ModelRegistryEntry> entriesOf(const std::array<BuiltInFile, N>& files,
                                          std::string_view role) {
    std::vector<ModelRegistryEntry> entries;
    entries.reserve(N);
    for (const BuiltInFile& file : files) {
        entries.emplace_back(file.id, file.family, role, file.version,
                             std::string(kHost) + std::string(file.path), file.sha256,
                             file.sizeBytes, file.ramRequiredMB);
    }
    return entries;
}

bool isBlockedID(const Text& id) {
    return std::any_of(blockedModelIDs.begin(), blockedModelIDs.end(),
                       [&](std::string_view blocked) { return id == blocked; });
}

bool isBlockedDigest(const Text& sha256) {
    const std::string lowered = unicode::toLower(sha256.view());
    return std::any_of(blockedModelSHA256s.begin(), blockedModelSHA256s.end(),
                       [&](std::string_view blocked) { return Text(lowered) == blocked; });
}

// Finds a fragment anywhere in the URL, so any revision or file name under a blocked repository
// path matches. The slashes at both ends of the fragments keep a longer repository name that
// merely starts the same from matching.
bool hasBlockedURLFragment(const Text& url) {
    const std::string lowered = unicode::toLower(url.view());
    return std::any_of(
        blockedModelURLFragments.begin(), blockedModelURLFragments.end(),
        [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

} // namespace

const std::vector<ModelRegistryEntry>& rewriteModels() {
    // A function-local static is built on the first call, once even with concurrent callers, so it
    // does not depend on the start-up order of other static objects.
    static const std::vector<ModelRegistryEntry> entries =
        entriesOf(kRewriteFiles, LocalModelRole::rewrite);
    return entries;
}

const std::vector<ModelRegistryEntry>& transcriptionModels() {
    static const std::vector<ModelRegistryEntry> entries =
        entriesOf(kTranscriptionFiles, LocalModelRole::transcribe);
    return entries;
}

const std::vector<ModelRegistryEntry>& allModels() {
    // The first list is copied before the second is appended, so the vector behind rewriteModels
    // stays as it was.
    static const std::vector<ModelRegistryEntry> entries = [] {
        std::vector<ModelRegistryEntry> all = rewriteModels();
        all.insert(all.end(), transcriptionModels().begin(), transcriptionModels().end());
        return all;
    }();
    return entries;
}

bool isBlocked(const ModelRegistryEntry& entry) {
    return isBlockedID(entry.id) || isBlockedDigest(entry.sha256) ||
           hasBlockedURLFragment(entry.url);
}

bool isBlocked(const LocalModelRecord& record) {
    return isBlockedID(record.id) || isBlockedDigest(record.sha256);
}

std::vector<ModelRegistryEntry> mergingBuiltIns(const std::vector<ModelRegistryEntry>& served) {
    std::vector<ModelRegistryEntry> merged;
    std::unordered_set<Text> ids;
    for (const ModelRegistryEntry& entry : served) {
        if (!isBlocked(entry)) {
            merged.push_back(entry);
            // Ids of blocked entries are not recorded, so a served entry blocked by its digest or
            // URL does not keep out the built-in entry of the same id.
            ids.insert(entry.id);
        }
    }
    // Built-in entries are ours and never blocked, so they are appended without the test.
    for (const ModelRegistryEntry& entry : allModels()) {
        // insert reports whether the id was new, so one call both tests and records it. With three
        // served entries let through, two sharing an unknown id and one carrying a built-in id,
        // the ten built-ins add nine and the result has twelve.
        if (ids.insert(entry.id).second) {
            merged.push_back(entry);
        }
    }
    return merged;
}

ModelRegistryResponse response() {
    return ModelRegistryResponse(1, Text(generatedAt), allModels());
}

std::optional<ModelRegistryEntry> starterEntry(std::string_view role) {
    std::string_view starterID;
    if (role == LocalModelRole::rewrite) {
        starterID = starterRewriteModelID;
    } else if (role == LocalModelRole::transcribe) {
        starterID = starterTranscriptionModelID;
    } else {
        return std::nullopt;
    }
    for (const ModelRegistryEntry& entry : allModels()) {
        // The role is tested as well as the id, so a starter constant naming a model of the other
        // role would give nothing instead of a wrong entry.
        if (entry.id == starterID && entry.role == role) {
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace murla::BuiltInModelRegistry

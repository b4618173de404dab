#pragma once

// The local models the application offers without asking the API, and the release policy that
// keeps certain models out of use. The built-in list is what the download manager works from until
// a served list has been verified, and whenever the served list fails verification or is empty.
// Everything here is fixed at build time.

#include "core/models/LocalModelRecord.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace murla::BuiltInModelRegistry {

inline constexpr std::string_view generatedAt = "2026-05-19T00:00:00.000Z";

// The two small models of the starter pack that onboarding and settings offer in one step.
inline constexpr std::string_view starterRewriteModelID = "qwen2.5-0.5b-instruct-q4_k_m";
inline constexpr std::string_view starterTranscriptionModelID = "whisper-tiny.en-ggml";

// Release policy. Ids are compared exactly; digests and URL fragments are lower case and are
// matched against the lower-cased digest and URL.
inline constexpr std::array<std::string_view, 2> blockedModelIDs{
    "qwen2.5-3b-instruct-q4_k_m",
    "gemma-3-4b-it-q4_k_m",
};
inline constexpr std::array<std::string_view, 2> blockedModelSHA256s{
    "626b4a6678b86442240e33df819e00132d3ba7dddfe1cdc4fbb18e0a9615c62d",
    "4996030242583a40aa151ff93f49ed787ac8c25e4120c3ae4588b2e2a7d1ae94",
};
inline constexpr std::array<std::string_view, 2> blockedModelURLFragments{
    "/qwen/qwen2.5-3b-instruct-gguf/",
    "/bartowski/google_gemma-3-4b-it-gguf/",
};

// GGUF text models for llama.cpp, in the order the settings window lists them.
const std::vector<ModelRegistryEntry>& rewriteModels();
// Whisper ggml files for the transcription helper.
const std::vector<ModelRegistryEntry>& transcriptionModels();
// The rewrite entries followed by the transcription entries.
const std::vector<ModelRegistryEntry>& allModels();

// Blocked by id, by digest (any letter case) or by a fragment of the URL (any letter case).
bool isBlocked(const ModelRegistryEntry& entry);
// An installed record has no URL: blocked by id or digest only.
bool isBlocked(const LocalModelRecord& record);

// The served entries that the release policy lets through, in the served order (duplicates
// included), followed by every built-in entry whose id the served list does not already carry. A
// served entry thereby replaces the built-in one of the same id, whatever its version.
std::vector<ModelRegistryEntry> mergingBuiltIns(const std::vector<ModelRegistryEntry>& served);

// The built-in list in the shape of a served one: schema 1, unsigned.
ModelRegistryResponse response();

// The starter entry of "rewrite" or "transcribe" (exact role text); nothing for any other role.
std::optional<ModelRegistryEntry> starterEntry(std::string_view role);

} // namespace murla::BuiltInModelRegistry

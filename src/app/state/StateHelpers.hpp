#pragma once

// Small rules of the state object's areas that need nothing of the object: the word estimate
// every usage event carries, the voice history's records without their audio, and the clean-up
// of rewrite history exports a previous run left behind.

#include "base/AppPaths.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace murla {

// Runs of characters that are not white space.
std::int64_t usageWordEstimate(std::string_view text);

// The same records in the same order, without their retained audio.
std::vector<VoiceSessionMetadata> scrubRetainedAudio(std::vector<VoiceSessionMetadata> records);

// Removes exports a previous run left behind: "murla-XXXXXX" folders of ours directly under the
// private parent folder holding nothing but one "Murla-History-*.zip" file. Never fails.
void purgeRewriteHistoryTemporaryFiles(const AppPaths& paths);

} // namespace murla

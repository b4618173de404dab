/*
 * Holds a fixed table of rated models and answers lookups by model id and role. The table is made
 * of constant string views; the first call of profiles() copies it into a map of owning Text
 * values keyed by id, and later lookups search that map. The overloads for registry entries and
 * installed records both end in the lookup by id and role, which makes up an unrated profile when
 * the map has no match. The two JSON functions share one set of keys, so they have to change
 * together.
 */
#include "core/models/LocalModelEvaluationCatalog.hpp"

#include "base/JsonCoding.hpp"

#include <array>

namespace murla {

// For the first row of the table this gives "Starter rewrite quality - Fastest built-in text
// model".
std::string LocalModelEvaluationProfile::summary() const {
    return qualityLabel.str() + " - " + latencyLabel.str();
}

OrderedJson toJson(const LocalModelEvaluationProfile& profile) {
    OrderedJson json = OrderedJson::object();
    json["modelID"] = profile.modelID.str();
    json["role"] = profile.role.str();
    json["qualityLabel"] = profile.qualityLabel.str();
    json["latencyLabel"] = profile.latencyLabel.str();
    json["recommendedUse"] = profile.recommendedUse.str();
    json["limitation"] = profile.limitation.str();
    json["selectionRank"] = profile.selectionRank;
    json["isKnownProfile"] = profile.isKnownProfile;
    putOptional(json, "recommendationLabel", profile.recommendationLabel);
    return json;
}

// Only the recommendation label may be missing, because toJson leaves it out when a profile has
// none; the other keys are required. The rank and isKnownProfile are taken as they stand in the
// JSON and are not compared with the table. Fields are filled one after another, so if a read
// throws, the earlier ones have already been overwritten.
void fromJson(const JsonReader& reader, LocalModelEvaluationProfile& profile) {
    profile.modelID = reader.requireText("modelID");
    profile.role = reader.requireText("role");
    profile.qualityLabel = reader.requireText("qualityLabel");
    profile.latencyLabel = reader.requireText("latencyLabel");
    profile.recommendedUse = reader.requireText("recommendedUse");
    profile.limitation = reader.requireText("limitation");
    profile.selectionRank = reader.requireInt64("selectionRank");
    profile.isKnownProfile = reader.requireBool("isKnownProfile");
    profile.recommendationLabel = reader.optionalText("recommendationLabel");
}

namespace LocalModelEvaluationCatalog {
namespace {

// One table row as views that own no text. The rows use string literals, which live as long as the
// program, so the views stay valid. Rows are filled by position: swapping two of the neighbouring
// string fields would still compile and would mislabel every model.
struct RatedModel {
    std::string_view modelID;
    std::string_view role;
    std::string_view qualityLabel;
    std::string_view latencyLabel;
    std::string_view recommendedUse;
    std::string_view limitation;
    // Ranks separate models within one role only. The values 300 and 320 both occur once under
    // "rewrite" and once under "transcribe", so comparing across roles says nothing.
    std::int64_t selectionRank;
    // Set only on the two Gemma rows; elsewhere std::nullopt carries through to an absent label in
    // the profile.
    std::optional<std::string_view> recommendationLabel;
};

// Every rank here lies above the unrated 50, so a rated model always wins over an unrated one of
// the same role. The Gemma 4 E4B limitation names the machine the comparison ran on; it stays as
// measured.
const std::array<RatedModel, 10> kRatedModels{{
    {"qwen2.5-0.5b-instruct-q4_k_m", "rewrite", "Starter rewrite quality",
     "Fastest built-in text model", "Short grammar fixes, quick edits, and first-run local demos.",
     "More likely to miss nuanced style and longer-context rewrites than the larger built-in "
     "model.",
     200, std::nullopt},
    {"qwen2.5-1.5b-instruct-q4_k_m", "rewrite", "Better rewrite quality",
     "Balanced local text latency",
     "A compact choice for computers with limited memory or download space.",
     "Slower startup and higher memory pressure than the compact built-in model.", 300,
     std::nullopt},
    {"qwen3-4b-q4_k_m", "rewrite", "Experimental Qwen3 rewrite quality",
     "Higher local text latency", "Testing newer Qwen behavior when memory headroom is available.",
     "Can overthink short edits more than Qwen2.5; keep Qwen2.5 installed as a fallback.", 320,
     std::nullopt},
    {"qwen3.5-4b-q4_k_m", "rewrite", "Experimental Qwen3.5 rewrite quality",
     "Highest built-in local text latency",
     "Testing the newest Qwen 4B option for multilingual local rewrites.",
     "Larger, newer GGUF that needs recent llama.cpp support and more memory headroom.", 315,
     std::nullopt},
    {"phi-4-mini-instruct-q4_k_m", "rewrite", "Experimental Phi rewrite quality",
     "Higher local text latency",
     "Alternative local rewrite behavior for concise instruction following.",
     "Less tested in Murla than Qwen2.5 for inline grammar-only edits.", 310, std::nullopt},
    {"gemma-4-e2b-it-q4_k_m", "rewrite", "Fast local writing option", "Faster than Gemma 4 E4B",
     "Short local edits when response speed matters most.",
     "Less reliable than E4B for translation, natural rewriting, and protected formatting in "
     "Murla's short EN/RU comparison.",
     350, "Fast option"},
    {"gemma-4-e4b-it-q4_k_m", "rewrite", "Recommended local writing model",
     "Balanced quality and speed",
     "The recommended local writing choice when this computer has enough memory.",
     "Larger download and slower responses than E2B; the recommendation is based on short EN/RU "
     "tasks on an M1 Mac with 16 GB of memory.",
     400, "Recommended"},
    {"whisper-tiny.en-ggml", "transcribe", "Fast English dictation baseline",
     "Fastest built-in voice model", "Private English dictation with local text-model polish.",
     "English-only tiny model; noisy audio and accents may need larger future Whisper profiles.",
     250, std::nullopt},
    {"whisper-base.en-ggml", "transcribe", "Better English dictation",
     "Balanced local voice latency",
     "More accurate private English dictation when tiny misses words.",
     "English-only and slower than tiny.", 300, std::nullopt},
    {"whisper-small.en-ggml", "transcribe", "Higher English dictation quality",
     "Slower local voice latency",
     "Local English dictation quality testing on computers with enough memory.",
     "English-only and notably slower than tiny/base.", 320, std::nullopt},
}};

} // namespace

// Callers get a reference to the one shared map, so they can keep it without copying.
const std::unordered_map<Text, LocalModelEvaluationProfile>& profiles() {
    // A function-local static is initialised once, thread-safely, on first use.
    static const std::unordered_map<Text, LocalModelEvaluationProfile> table = [] {
        std::unordered_map<Text, LocalModelEvaluationProfile> built;
        for (const RatedModel& model : kRatedModels) {
            std::optional<Text> recommendation;
            if (model.recommendationLabel) {
                recommendation = Text(*model.recommendationLabel);
            }
            // emplace keeps the first row when an id occurs twice and drops the later one without
            // notice. Ids in the table must therefore be unique, and one id cannot be rated under
            // two roles. The literal true sets isKnownProfile, which marks the profile as coming
            // from the table.
            built.emplace(
                Text(model.modelID),
                LocalModelEvaluationProfile{Text(model.modelID), Text(model.role),
                                            Text(model.qualityLabel), Text(model.latencyLabel),
                                            Text(model.recommendedUse), Text(model.limitation),
                                            model.selectionRank, true, std::move(recommendation)});
        }
        return built;
    }();
    return table;
}

// The id finds the row and the role then has to agree. Asking for "whisper-tiny.en-ggml" as
// "rewrite" finds a row whose role is "transcribe", so the answer is the unrated profile with rank
// 50 and not the rated one with rank 250.
LocalModelEvaluationProfile profile(std::string_view modelID, std::string_view role) {
    const auto& table = profiles();
    // The test against end() has to come first, since the role may only be read through an
    // iterator that points at an entry.
    if (auto found = table.find(Text(modelID));
        found != table.end() && found->second.role == role) {
        return found->second;
    }
    return LocalModelEvaluationProfile{
        Text(modelID),
        Text(role),
        "Unrated imported model",
        "Unknown local latency",
        "Manual testing before making it the default.",
        "Murla has no built-in quality or latency claim for this model.",
        unratedSelectionRank,
        false,
        std::nullopt};
}

// Only id and role count here. The version and checksum are not looked at, so a rating holds for
// whatever version the entry names.
LocalModelEvaluationProfile profile(const ModelRegistryEntry& entry) {
    return profile(entry.id.view(), entry.role.view());
}

// Uses the same two values as the entry overload, so an installed record and a registry entry with
// equal id and role get equal profiles.
LocalModelEvaluationProfile profile(const LocalModelRecord& record) {
    return profile(record.id.view(), record.role.view());
}

} // namespace LocalModelEvaluationCatalog

} // namespace murla

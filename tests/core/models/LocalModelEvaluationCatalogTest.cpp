/*
 * Checks the built-in ratings of local models: lookup by id and role, the fallback for a pair that
 * has no rating, and the JSON form of a profile. Lookups go through catalog::profile, which takes
 * either an id and a role or a whole registry entry, and the built-in registry is the list the
 * ratings have to cover. Profiles compare by value, so round trips are checked as a whole. The
 * last test covers the raw values of the selection source.
 */
#include "core/models/LocalModelEvaluationCatalog.hpp"
#include "base/Json.hpp"

#include "core/models/BuiltInModelRegistry.hpp"
#include "core/models/LocalModelSelectionDecision.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

namespace catalog = LocalModelEvaluationCatalog;

TEST(LocalModelEvaluationCatalog, RatedProfile) {
    const LocalModelEvaluationProfile profile =
        catalog::profile("gemma-4-e4b-it-q4_k_m", "rewrite");
    EXPECT_EQ(profile.selectionRank, 400);
    EXPECT_TRUE(profile.isKnownProfile);
    EXPECT_EQ(profile.recommendationLabel, Text("Recommended"));
    // The summary is the quality label and the latency label joined by " - ".
    EXPECT_EQ(profile.summary(), "Recommended local writing model - Balanced quality and speed");
    EXPECT_EQ(catalog::profile("gemma-4-e2b-it-q4_k_m", "rewrite").recommendationLabel,
              Text("Fast option"));
    // A profile may carry no recommendation, which is an absent value and not an empty text.
    EXPECT_EQ(catalog::profile("whisper-tiny.en-ggml", "transcribe").recommendationLabel,
              std::nullopt);
}

TEST(LocalModelEvaluationCatalog, EveryBuiltInModelIsRatedUnderItsRole) {
    // Together with the loop below, equal counts catch both a model added without a rating and a
    // rating left behind by a removed model.
    EXPECT_EQ(catalog::profiles().size(), BuiltInModelRegistry::allModels().size());
    for (const ModelRegistryEntry& entry : BuiltInModelRegistry::allModels()) {
        SCOPED_TRACE(entry.id.str());
        const LocalModelEvaluationProfile profile = catalog::profile(entry);
        // The fallback echoes the id and role it was asked for, so the two comparisons below would
        // pass for an unrated model too. This flag and the rank tell them apart.
        EXPECT_TRUE(profile.isKnownProfile);
        EXPECT_EQ(profile.modelID, entry.id);
        EXPECT_EQ(profile.role, entry.role);
        EXPECT_GT(profile.selectionRank, catalog::unratedSelectionRank);
    }
}

TEST(LocalModelEvaluationCatalog, UnknownIDOrRoleGetsTheUnratedProfile) {
    struct Case {
        const char* id;
        const char* role;
    };
    // Matching is exact: a known id under the wrong role, one capital letter in the id or the
    // role, an empty id and an unknown id each miss.
    for (const Case& c :
         {Case{"gemma-4-e4b-it-q4_k_m", "transcribe"}, Case{"Whisper-tiny.en-ggml", "transcribe"},
          Case{"gemma-4-e4b-it-q4_k_m", "Rewrite"}, Case{"", "rewrite"},
          Case{"my-own-model", "rewrite"}}) {
        SCOPED_TRACE(std::string(c.id) + " as " + c.role);
        // Only the id and role vary, returned just as they were asked for; the other fields are
        // the same for each miss.
        const LocalModelEvaluationProfile expected{
            c.id,
            c.role,
            "Unrated imported model",
            "Unknown local latency",
            "Manual testing before making it the default.",
            "Murla has no built-in quality or latency claim for this model.",
            50,
            false,
            std::nullopt};
        EXPECT_EQ(catalog::profile(c.id, c.role), expected);
    }
    EXPECT_EQ(catalog::profile("x", "rewrite").summary(),
              "Unrated imported model - Unknown local latency");
}

TEST(LocalModelEvaluationProfile, JSONKeysAndPresence) {
    const LocalModelEvaluationProfile unrated = catalog::profile("m", "transcribe");
    const OrderedJson json = toJson(unrated);
    EXPECT_FALSE(json.contains("recommendationLabel"));
    // Comparing the whole text pins the order of the keys as well as their names.
    EXPECT_EQ(encodeJson(json),
              R"({"modelID":"m","role":"transcribe","qualityLabel":"Unrated imported model",)"
              R"("latencyLabel":"Unknown local latency",)"
              R"("recommendedUse":"Manual testing before making it the default.",)"
              R"("limitation":"Murla has no built-in quality or latency claim for this model.",)"
              R"("selectionRank":50,"isKnownProfile":false})");
    EXPECT_EQ(JsonReader(json).as<LocalModelEvaluationProfile>(), unrated);

    // This profile has a recommendation label and the one above has none, so both forms of the
    // optional field make the round trip.
    const LocalModelEvaluationProfile rated = catalog::profile("gemma-4-e4b-it-q4_k_m", "rewrite");
    EXPECT_EQ(JsonReader(toJson(rated)).as<LocalModelEvaluationProfile>(), rated);

    // An explicit null reads like a missing label, and an unknown key is skipped.
    OrderedJson withNullLabel = json;
    withNullLabel["recommendationLabel"] = nullptr;
    withNullLabel["futureKey"] = 1;
    EXPECT_EQ(JsonReader(withNullLabel).as<LocalModelEvaluationProfile>(), unrated);

    // Unlike the label, the rank is required: without it decoding throws and does not fall back to
    // 50.
    OrderedJson withoutRank = json;
    withoutRank.erase("selectionRank");
    EXPECT_THROW(JsonReader(withoutRank).as<LocalModelEvaluationProfile>(), DecodingError);
}

TEST(LocalModelSelectionSource, RawValuesAreExact) {
    for (auto source : allCases<LocalModelSelectionSource>()) {
        EXPECT_EQ(parseEnum<LocalModelSelectionSource>(rawValue(source)), source);
    }
    // The round trip above would still pass if a raw value were respelled, so one spelling is
    // pinned literally.
    EXPECT_EQ(parseEnum<LocalModelSelectionSource>("firstAvailable"),
              LocalModelSelectionSource::firstAvailable);
    // Near misses in case or word separator yield nothing; there is no default source.
    for (const char* raw : {"first_available", "FirstAvailable", "Preferred", ""}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(parseEnum<LocalModelSelectionSource>(raw), std::nullopt);
    }
}

} // namespace
} // namespace murla

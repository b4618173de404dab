/*
 * Checks how installed models and registry entries become the lists shown for one role, and how a
 * transfer's progress is turned into a fraction and a line of text. Small factories build records
 * and entries that differ just in id, role and version, and the results are compared by id, so
 * order and filtering are what the list tests really examine. The ranking test takes its rated
 * model from the live catalogue and therefore does not depend on a particular model name.
 */
#include "app/settings/LocalModelLists.hpp"

#include "core/models/LocalModelEvaluationCatalog.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

namespace lists = local_model_lists;

LocalModelRecord record(std::string id, std::string role, std::string version = "1") {
    return LocalModelRecord(Text(id), Text("family"), Text(role), Text(version), Text("sha"), 100,
                            std::nullopt, Text(id + ".gguf"), Timestamp{});
}

ModelRegistryEntry entry(std::string id, std::string role, std::string version = "1") {
    return ModelRegistryEntry(Text(id), Text("family"), Text(role), Text(version),
                              Text("https://models.example/" + id), Text("sha"), 100);
}

// The best-ranked writing model the catalogue rates (any rated one ranks above 50).
std::string ratedRewriteID() {
    // The result stays empty if no rewrite profile ranks above 0, which the calling test asserts
    // against before using the id.
    std::string best;
    std::int64_t rank = 0;
    for (const auto& [id, profile] : LocalModelEvaluationCatalog::profiles()) {
        if (profile.role == "rewrite" && profile.selectionRank > rank) {
            best = id.str();
            rank = profile.selectionRank;
        }
    }
    return best;
}

// The auto parameter makes this a template, so the same helper reads both records and registry
// entries.
std::vector<std::string> ids(const auto& models) {
    std::vector<std::string> result;
    for (const auto& model : models) {
        result.push_back(model.id.str());
    }
    return result;
}

TEST(LocalModelListsTest, WritingModelsSortByRankAndSpeechModelsKeepTheManagersOrder) {
    const std::string rated = ratedRewriteID();
    ASSERT_FALSE(rated.empty());
    // Without a rank above the unrated one, the sort below would have nothing to show, so the test
    // stops here.
    ASSERT_GT(LocalModelEvaluationCatalog::profile(rated, "rewrite").selectionRank,
              LocalModelEvaluationCatalog::unratedSelectionRank);
    // The rated model sits third and must move to the front, while the unrated ones tie.
    // "speech-b" comes before "speech-a" on purpose: sorting by name would swap them.
    const std::vector<LocalModelRecord> records{
        record("unrated-a", "rewrite"), record("speech-b", "transcribe"), record(rated, "rewrite"),
        record("unrated-c", "rewrite"), record("speech-a", "transcribe")};
    EXPECT_EQ(ids(lists::installedRecords(records, "rewrite")),
              (std::vector<std::string>{rated, "unrated-a", "unrated-c"}));
    EXPECT_EQ(ids(lists::installedRecords(records, "transcribe")),
              (std::vector<std::string>{"speech-b", "speech-a"}));
}

TEST(LocalModelListsTest, AnInstalledIdHidesEveryVersionOfItsEntry) {
    // Version 1 is installed and the registry offers version 2 of the same id. Matching goes by
    // id, so the newer entry is hidden as well, and "speech" drops out by role.
    const std::vector<LocalModelRecord> records{record("model-a", "rewrite", "1")};
    const std::vector<ModelRegistryEntry> entries{entry("model-a", "rewrite", "2"),
                                                  entry("model-b", "rewrite"),
                                                  entry("speech", "transcribe")};
    EXPECT_EQ(ids(lists::availableEntries(entries, records, "rewrite")),
              std::vector<std::string>{"model-b"});
    EXPECT_TRUE(lists::availableEntries({}, records, "transcribe").empty());
}

TEST(LocalModelListsTest, Progress) {
    struct Case {
        std::int64_t completed;
        std::optional<std::int64_t> total;
        double fraction;
    };
    // An unknown or zero total gives 0 instead of a division, 50 of 200 gives 0.25, and results
    // outside the range are clamped: 300 of 200 to 1 and -5 of 200 to 0.
    for (const Case& c : {Case{50, std::nullopt, 0.0}, Case{50, 0, 0.0}, Case{50, 200, 0.25},
                          Case{300, 200, 1.0}, Case{-5, 200, 0.0}}) {
        const LocalModelTransferProgress progress{c.completed, c.total, {}, {}};
        EXPECT_DOUBLE_EQ(lists::progressFraction(progress), c.fraction) << c.completed;
        const std::string text = lists::progressText(progress);
        // The " of " part depends on a total being present, not on its value, so a total of 0
        // still prints it.
        EXPECT_EQ(text.find(" of ") != std::string::npos, c.total.has_value()) << text;
        // The text starts with the completed count as given: 300 of 200 is clamped in the fraction
        // but not here.
        EXPECT_EQ(text.rfind(formatByteCountMBGB(c.completed), 0), 0u) << text;
    }
}

} // namespace
} // namespace murla

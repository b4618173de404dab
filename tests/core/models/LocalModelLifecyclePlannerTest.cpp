/*
 * Checks how installed models are classed as current, outdated, imported or blocked by comparing
 * each record with the registry entries on offer. item() judges a single record and yields its
 * status, the entry to update to, whether it is active, and a message; inventory() does the same
 * for a list and adds a total size and counts. The tests mostly start from a record, derive its
 * exact entry with entryFor, and change single fields to see which differences matter. One
 * constant planner serves all tests, as records, entries and selections arrive with each call.
 */
#include "core/models/LocalModelLifecyclePlanner.hpp"

#include "ModelFixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

using test::installedModel;
using Status = LocalModelLifecycleStatus;

const LocalModelLifecyclePlanner kPlanner;

// The list entry that describes exactly the installed file of `record`.
ModelRegistryEntry entryFor(const LocalModelRecord& record) {
    // The memory need has to be copied too: the planner treats an entry that lacks it as an
    // update, so `same` would no longer count as current.
    return ModelRegistryEntry(record.id, record.family, record.role, record.version,
                              "https://example.org/" + record.id.str(), record.sha256,
                              record.sizeBytes, record.ramRequiredMB);
}

TEST(LocalModelLifecyclePlanner, StatusOfOneInstalledModel) {
    const LocalModelRecord record = installedModel("m", "rewrite", 2048);
    const ModelRegistryEntry same = entryFor(record);
    // Changes a copy of `same`, so an entry differs from the installed file only in what its
    // lambda touches.
    auto changed = [&](auto change) {
        ModelRegistryEntry entry = same;
        change(entry);
        return entry;
    };
    const ModelRegistryEntry newerVersion = changed([](auto& e) { e.version = "v2"; });
    const ModelRegistryEntry newDigest = changed([](auto& e) { e.sha256 = std::string(64, 'b'); });
    // Keeps the id, which shows that an entry is matched by id and role together.
    const ModelRegistryEntry otherRole = changed([](auto& e) { e.role = "transcribe"; });

    struct Case {
        const char* name;
        std::vector<ModelRegistryEntry> entries;
        Status status;
        // The entry the item must offer, or nothing if there is no update; canUpdate() has to
        // agree with it.
        std::optional<ModelRegistryEntry> update;
        const char* message;
    };
    // Digests compare without regard to letter case. A different version, digest, size or memory
    // need means an update, so the message can read "v1 -> v1" when the version is unchanged. In
    // the last case the entry for the other role is passed over, and newerVersion then wins over
    // the identical entry that follows it.
    const Case cases[] = {
        {"no entry",
         {},
         Status::imported,
         std::nullopt,
         "Imported or unmanaged model. Murla will not auto-update it."},
        {"entry only under the other role",
         {otherRole},
         Status::imported,
         std::nullopt,
         "Imported or unmanaged model. Murla will not auto-update it."},
        {"identical entry", {same}, Status::current, std::nullopt, "Current installed version."},
        {"digest in upper case",
         {changed([](auto& e) { e.sha256 = std::string(64, 'A'); })},
         Status::current,
         std::nullopt,
         "Current installed version."},
        {"newer version",
         {newerVersion},
         Status::updateAvailable,
         newerVersion,
         "Update available: v1 -> v2."},
        {"same version, new digest",
         {newDigest},
         Status::updateAvailable,
         newDigest,
         "Update available: v1 -> v1."},
        {"different size",
         {changed([](auto& e) { e.sizeBytes = 1; })},
         Status::updateAvailable,
         changed([](auto& e) { e.sizeBytes = 1; }),
         "Update available: v1 -> v1."},
        {"memory need absent in the entry",
         {changed([](auto& e) { e.ramRequiredMB.reset(); })},
         Status::updateAvailable,
         changed([](auto& e) { e.ramRequiredMB.reset(); }),
         "Update available: v1 -> v1."},
        {"first matching entry decides",
         {otherRole, newerVersion, same},
         Status::updateAvailable,
         newerVersion,
         "Update available: v1 -> v2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "m" is the selected rewrite model and the record has that role, so the item is active in
        // each case, whatever its status.
        const LocalModelLifecycleItem item = kPlanner.item(record, c.entries, "m", std::nullopt);
        EXPECT_EQ(item.record, record);
        EXPECT_EQ(item.id(), "m");
        EXPECT_EQ(item.status, c.status);
        EXPECT_EQ(item.updateEntry, c.update);
        EXPECT_EQ(item.canUpdate(), c.update.has_value());
        EXPECT_TRUE(item.canRemove());
        EXPECT_TRUE(item.isActive);
        EXPECT_EQ(item.message, c.message);
    }
}

TEST(LocalModelLifecyclePlanner, BlockedModelIsNeverActiveNorUpdatable) {
    const LocalModelRecord blocked = installedModel("gemma-3-4b-it-q4_k_m");
    ModelRegistryEntry update = entryFor(blocked);
    // The newer version would normally offer an update, and the id is selected for both roles
    // below, so the block has to override both outcomes.
    update.version = "v2";
    const LocalModelLifecycleItem item =
        kPlanner.item(blocked, {update}, "gemma-3-4b-it-q4_k_m", "gemma-3-4b-it-q4_k_m");
    EXPECT_EQ(item.status, Status::policyBlocked);
    EXPECT_FALSE(item.isActive);
    EXPECT_FALSE(item.canUpdate());
    // Removal must stay possible, since the message tells the user to remove the model.
    EXPECT_TRUE(item.canRemove());
    EXPECT_EQ(item.message, "Disabled by Murla's release policy. Remove this model and choose an "
                            "approved artifact.");
}

TEST(LocalModelLifecyclePlanner, ActiveModelMatchesTheSelectionOfItsOwnRole) {
    struct Case {
        const char* role;
        std::optional<std::string_view> selectedRewrite;
        std::optional<std::string_view> selectedTranscription;
        bool active;
    };
    // The role decides which of the two selections is compared. Both comparisons are exact: "M"
    // does not select "m", and a model with the role "Rewrite" is not active even when both
    // selections name it.
    const Case cases[] = {
        {"rewrite", "m", std::nullopt, true},
        {"rewrite", std::nullopt, "m", false},
        {"rewrite", "M", "m", false},
        {"transcribe", std::nullopt, "m", true},
        {"transcribe", "m", std::nullopt, false},
        {"Rewrite", "m", "m", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // No entries are passed, so the active flag cannot depend on the model being listed.
        const LocalModelLifecycleItem item = kPlanner.item(
            installedModel("m", c.role), {}, c.selectedRewrite, c.selectedTranscription);
        EXPECT_EQ(item.isActive, c.active);
    }
}

TEST(LocalModelLifecyclePlanner, InventoryCountsAndTotals) {
    // Empty input must equal a default-built inventory.
    EXPECT_EQ(kPlanner.inventory({}, {}, std::nullopt, std::nullopt),
              LocalModelLifecycleInventory{});

    LocalModelRecord current = installedModel("current");
    current.sizeBytes = 100;
    LocalModelRecord outdated = installedModel("outdated", "transcribe");
    // A negative size counts as nothing in the total: 100 + 0 + 50 + 0 gives the 150 expected
    // below, where a plain sum would give 145.
    outdated.sizeBytes = -5;
    LocalModelRecord imported = installedModel("imported");
    imported.sizeBytes = 50;
    LocalModelRecord blocked = installedModel("qwen2.5-3b-instruct-q4_k_m");
    blocked.sizeBytes = 0;
    ModelRegistryEntry update = entryFor(outdated);
    update.version = "v9";

    // One record for each status, so each count below is 1 and a record classed wrongly shows up
    // in the counts.
    const std::vector<LocalModelRecord> records = {current, outdated, imported, blocked};
    // `imported` has no entry, which is what makes it imported. `blocked` has an exact one, which
    // shows that the policy is applied ahead of the comparison that would call it current.
    const std::vector<ModelRegistryEntry> entries = {entryFor(current), update, entryFor(blocked)};
    const LocalModelLifecycleInventory inventory =
        kPlanner.inventory(records, entries, "current", "outdated");

    ASSERT_EQ(inventory.items.size(), 4u);
    // Items keep the order of the records, and each equals what item() returns for that record
    // alone with the same entries and selections.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(inventory.items[i], kPlanner.item(records[i], entries, "current", "outdated"));
    }
    EXPECT_EQ(inventory.items[0].status, Status::current);
    EXPECT_EQ(inventory.items[1].status, Status::updateAvailable);
    EXPECT_EQ(inventory.items[2].status, Status::imported);
    EXPECT_EQ(inventory.items[3].status, Status::policyBlocked);
    EXPECT_EQ(inventory.totalSizeBytes, 150);
    EXPECT_EQ(inventory.updateCount(), 1);
    EXPECT_EQ(inventory.importedCount(), 1);
    EXPECT_EQ(inventory.policyBlockedCount(), 1);
}

TEST(LocalModelLifecycleStatus, RawValues) {
    EXPECT_EQ(rawValue(Status::updateAvailable), "updateAvailable");
    EXPECT_EQ(rawValue(Status::policyBlocked), "policyBlocked");
    EXPECT_EQ(parseEnum<Status>("current"), Status::current);
    // Raw values are in camel case; the snake case spelling is not accepted as an alias.
    EXPECT_EQ(parseEnum<Status>("update_available"), std::nullopt);
}

} // namespace
} // namespace murla

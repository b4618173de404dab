/*
 * Holds the lab's synthetic fixtures, its real-app entries and its pairs of host versions to their
 * rules. The fixtures come from one shared list, which the tests walk to check that identifiers
 * and families are distinct, to compare what the capture planner makes of each probe with what the
 * fixture expects, and to send each one through JSON and back. Real-app entries come from a helper
 * that fills in a plausible one. The last test alters a pair of them row by row to show which
 * differences cost it the known good lane.
 */
#include "integration/compatibility/CompatibilityLabCatalog.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <set>

namespace murla {
namespace {

// An adapter that offers every capture strategy in declared order.
AdapterDescriptor allStrategiesAdapter() {
    AdapterDescriptor adapter;
    for (const auto strategy : allCases<CaptureStrategyID>()) {
        adapter.captureOrder.push_back(strategy);
    }
    // With a payload limit of a single byte the planner must still reach every fixture's expected
    // plan, so the expectations do not lean on a generous limit here.
    adapter.maximumPayloadBytes = 1;
    return adapter;
}

TEST(CompatibilityLabCatalogTest, TwelveSyntheticFixturesOnePerFamily) {
    const auto& fixtures = CompatibilityLabCatalog::deterministicFixtures();
    // Ends the test on a wrong count, because the indexed checks at the end would otherwise read
    // past a shorter list.
    ASSERT_EQ(fixtures.size(), 12u);
    // Two calls must return the same object, not equal copies, so a reference to the list or to
    // one of its elements can be kept between calls.
    EXPECT_EQ(&fixtures, &CompatibilityLabCatalog::deterministicFixtures());
    // Sets drop duplicates, so twelve members from twelve fixtures means that none repeats.
    std::set<std::string> ids;
    std::set<CompatibilityFixtureFamily> families;
    for (const auto& fixture : fixtures) {
        ids.insert(fixture.id.str());
        families.insert(fixture.family);
        EXPECT_TRUE(fixture.syntheticOnly) << fixture.id.str();
        EXPECT_TRUE(fixture.capability.supportsPlainText);
        EXPECT_TRUE(fixture.probe.accessibilityTrusted);
    }
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(families.size(), 12u);
    // Positions matter as well as content: the JSON test picks fixtures by index and expects the
    // one at index 2 to have no capture strategy.
    EXPECT_EQ(fixtures[1].family, CompatibilityFixtureFamily::parameterizedRange);
    EXPECT_EQ(fixtures[2].family, CompatibilityFixtureFamily::missingOrReadonlyRange);
}

// The lab's expectations are what the capture ladder plans: a fixture that drifts from the
// planner (or the planner from the fixtures) fails here.
TEST(CompatibilityLabCatalogTest, CaptureLadderReproducesEveryFixture) {
    const AdapterDescriptor adapter = allStrategiesAdapter();
    // The smallest and a large plan limit must lead to the same plans, so the expectations hold
    // whatever limit in this range the planner is given.
    for (const std::int64_t planLimit : {1, 2'000'000}) {
        const CaptureLadderPlanner planner(planLimit);
        for (const auto& fixture : CompatibilityLabCatalog::deterministicFixtures()) {
            // A fixture may lack a strategy or a diagnostic. The plan then has to lack it too, so
            // an unexpected diagnostic fails as surely as a wrong strategy.
            const CapturePlan expected{fixture.expectedCaptureStrategy,
                                       fixture.expectedSupportLevel, fixture.expectedDiagnostic};
            EXPECT_EQ(planner.plan(fixture.probe, adapter), expected) << fixture.id.str();
        }
    }
}

TEST(CompatibilityLabCatalogTest, FixtureJson) {
    const auto& fixtures = CompatibilityLabCatalog::deterministicFixtures();
    const auto first = toJson(fixtures[0]);
    EXPECT_FALSE(first.contains("expectedDiagnostic"));
    EXPECT_EQ(first["family"], "standard_appkit");
    EXPECT_EQ(first["capability"]["readableAttributes"],
              OrderedJson::array({"AXSelectedTextRange"}));
    EXPECT_FALSE(toJson(fixtures[2]).contains("expectedCaptureStrategy"));
    for (const auto& fixture : fixtures) {
        // Goes through encoded text, not just the JSON tree, so the writer and the parser are
        // tested as well.
        EXPECT_EQ(decodeJson<SyntheticFixtureScenario>(encodeJson(toJson(fixture))), fixture)
            << fixture.id.str();
    }
    // Enum names are read with their exact capitals, so a respelled family is an error.
    auto shouted = first;
    shouted["family"] = "Standard_AppKit";
    EXPECT_THROW(decodeJson<SyntheticFixtureScenario>(encodeJson(shouted)), DecodingError);

    EXPECT_EQ(parseEnum<CompatibilityFixtureFamily>("standard_appkit"),
              CompatibilityFixtureFamily::standardAppKit);
    EXPECT_EQ(parseEnum<ApplyFaultBoundary>("during_rollback"), ApplyFaultBoundary::duringRollback);
    // A prefix of a valid name is no match: the whole word has to agree.
    EXPECT_FALSE(parseEnum<ApplyFaultBoundary>("during_roll"));
    // Pins the number of boundaries, so adding or removing one fails here until the count is
    // changed too.
    EXPECT_EQ(allCases<ApplyFaultBoundary>().size(), 11u);
}

// The lane goes into the identifier as well, so the two halves of a pair differ in identifier,
// lane and version and agree on the rest. The evidence timestamp and the kill switch are left at
// their defaults.
RealAppLabEntry labEntry(const char* lane, const char* version) {
    RealAppLabEntry entry;
    entry.id = Text(std::string("slack-") + lane);
    entry.bundleIdentifier = "com.tinyspeck.slackmacgap";
    entry.appVersion = version;
    entry.appSource = "vendor download";
    entry.updateLane = lane;
    entry.operatingSystemVersion = "24.04";
    entry.operatingSystemBuild = "6.8.0-49";
    entry.surfaceCategory = "message_composer";
    entry.contentClass = RichContentClass::html;
    entry.captureStrategy = CaptureStrategyID::textMarkerRange;
    entry.mutationStrategy = MutationStrategyID::richPaste;
    entry.expectedSupportLevel = IntegrationSupportLevel::copyOnly;
    entry.scenarioSteps = {"select the draft", "rewrite", "read back"};
    entry.verificationOracle = "read-back equals the rewrite";
    entry.artifactIdentifiers = {"run-17"};
    return entry;
}

TEST(CompatibilityLabCatalogTest, RealAppEntryJsonAndEquality) {
    auto entry = labEntry("candidate", "4.41");
    const auto json = toJson(entry);
    EXPECT_FALSE(json.contains("evidenceTimestamp"));
    EXPECT_EQ(decodeJson<RealAppLabEntry>(encodeJson(json)), entry);
    auto nulled = json;
    // An explicit null reads the same as a missing key: no timestamp.
    nulled["evidenceTimestamp"] = nullptr;
    EXPECT_FALSE(decodeJson<RealAppLabEntry>(encodeJson(nulled)).evidenceTimestamp);
    auto noKillSwitch = json;
    // The kill switch is required on reading, unlike the timestamp, so an entry that does not
    // state it is refused instead of being taken as off.
    noKillSwitch.erase("killSwitchActive");
    EXPECT_THROW(decodeJson<RealAppLabEntry>(encodeJson(noKillSwitch)), DecodingError);

    // From here the entry has a timestamp, so the pair below holds one entry with and one without.
    entry.evidenceTimestamp = *parseIso8601Strict("2026-12-01T09:30:00Z");
    EXPECT_EQ(decodeJson<RealAppLabEntry>(encodeJson(toJson(entry))), entry);
    auto reordered = entry;
    // The same steps in another order make a different entry.
    std::swap(reordered.scenarioSteps[0], reordered.scenarioSteps[1]);
    EXPECT_NE(reordered, entry);

    const HostCertificationPair pair{labEntry("last_known_good", "4.40"), entry};
    const auto pairJson = toJson(pair);
    EXPECT_TRUE(pairJson.contains("lastKnownGood") && pairJson.contains("candidate"));
    EXPECT_EQ(decodeJson<HostCertificationPair>(encodeJson(pairJson)), pair);
}

TEST(CompatibilityLabCatalogTest, KnownGoodLane) {
    using Change = void (*)(HostCertificationPair&);
    // Each row starts from known good 2.0 and candidate 1.9. Unchanged, that pair passes, so the
    // candidate need not be newer, only different: setting it to 2.0 as well fails. The lambdas
    // capture nothing, which lets them convert to the plain function pointer.
    const std::vector<std::tuple<const char*, Change, bool>> rows{
        {"lower candidate version", [](HostCertificationPair&) {}, true},
        {"same version", [](HostCertificationPair& p) { p.candidate.appVersion = "2.0"; }, false},
        {"lanes swapped",
         [](HostCertificationPair& p) {
             // Both lane names are still present after the swap, so each has to stand on its own
             // side of the pair.
             std::swap(p.lastKnownGood.updateLane, p.candidate.updateLane);
         },
         false},
        {"known good lane in capitals",
         [](HostCertificationPair& p) { p.lastKnownGood.updateLane = "Last_Known_Good"; }, false},
        {"candidate lane in capitals",
         [](HostCertificationPair& p) { p.candidate.updateLane = "CANDIDATE"; }, false},
        {"another host",
         [](HostCertificationPair& p) { p.candidate.bundleIdentifier = "notion.id"; }, false},
        {"another surface",
         [](HostCertificationPair& p) { p.candidate.surfaceCategory = "canvas"; }, false},
        {"other system and strategies",
         [](HostCertificationPair& p) {
             // Three differences at once still pass: system version, capture strategy and content
             // class play no part in the rule, while host and surface do.
             p.candidate.operatingSystemVersion = "25.04";
             p.candidate.captureStrategy = CaptureStrategyID::publicAXRange;
             p.candidate.contentClass = RichContentClass::plainText;
         },
         true},
    };
    for (const auto& [name, change, preserves] : rows) {
        // Built afresh for every row, so one row's change cannot leak into the next.
        HostCertificationPair pair{labEntry("last_known_good", "2.0"),
                                   labEntry("candidate", "1.9")};
        change(pair);
        EXPECT_EQ(pair.preservesKnownGoodLane(), preserves) << name;
    }
}

} // namespace
} // namespace murla

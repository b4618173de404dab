// Binding a capture to an integration session: what is published, what a refused start leaves,
// and the display texts.

#include "app/rewrite/EditorIntegrationBridge.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

// Builds one fixed capture in which only the list of mutation strategies varies, so the target
// texts, support level and capture strategy asserted below all come from here.
SelectionReader::CapturedSelection capture(std::vector<MutationStrategyID> strategies) {
    SelectionReader::CapturedSelection captured;
    captured.text = "hello";
    captured.integrationTarget.process.processID = 42;
    captured.integrationTarget.process.bundleIdentifier = Text("org.example.editor");
    captured.integrationTarget.process.appVersion = Text("3.1");
    captured.integrationTarget.surface.surfaceCategory = Text("document_body");
    captured.integrationSupportLevel = IntegrationSupportLevel::plainText;
    captured.integrationCaptureStrategy = CaptureStrategyID::publicAXRange;
    captured.integrationMutationStrategies = std::move(strategies);
    return captured;
}

// The list's order decides among the other strategies, while copyOnly is passed over wherever it
// stands and serves only as the last resort.
TEST(EditorIntegrationBridgeTest, PublishedMutationStrategyIsTheFirstThatWrites) {
    using M = MutationStrategyID;
    EXPECT_EQ(EditorIntegrationBridge::publishedMutationStrategy({M::copyOnly}), M::copyOnly);
    EXPECT_EQ(EditorIntegrationBridge::publishedMutationStrategy(
                  {M::selectedTextAttribute, M::verifiedRecopyPaste, M::copyOnly}),
              M::selectedTextAttribute);
    // copyOnly leads this list and richPaste is still chosen, so taking the first element would
    // not be enough.
    EXPECT_EQ(EditorIntegrationBridge::publishedMutationStrategy({M::copyOnly, M::richPaste}),
              M::richPaste);
    // An empty list also gives copyOnly, so there is a value to publish even when the capture
    // offers no strategy.
    EXPECT_EQ(EditorIntegrationBridge::publishedMutationStrategy({}), M::copyOnly);
}

// begin() both opens a session in the engine and returns what to publish; the test checks that the
// two share one ID and that the capture's values arrive unchanged.
TEST(EditorIntegrationBridgeTest, TrustedStartRecordsTheSnapshotAndSaysWhatToPublish) {
    EditorIntegrationEngine engine;
    const Timestamp now{std::chrono::seconds(1'700'000'000)};
    const auto start = EditorIntegrationBridge::begin(
        engine, capture({MutationStrategyID::selectedTextAttribute, MutationStrategyID::copyOnly}),
        true, now);
    // This has to stop the test on failure, since the next lines dereference the active session.
    ASSERT_TRUE(engine.activeSession());
    EXPECT_EQ(engine.activeSession()->id, start.sessionID);
    EXPECT_TRUE(engine.activeSession()->payloadReadAuthorized);
    EXPECT_EQ(engine.activeSession()->captureStrategy, CaptureStrategyID::publicAXRange);
    EXPECT_EQ(start.supportLevel, IntegrationSupportLevel::plainText);
    EXPECT_EQ(start.mutationStrategy, MutationStrategyID::selectedTextAttribute);
    EXPECT_EQ(start.targetBundleIdentifier, "org.example.editor");
    EXPECT_EQ(start.targetAppVersion, "3.1");
    EXPECT_EQ(start.targetSurfaceCategory, "document_body");
    // The adapter ID is read back from the result, so the test fixes the summary's layout without
    // fixing which adapter the engine picks for this target.
    EXPECT_EQ(start.activitySummary(), "adapter=" + std::string(rawValue(start.adapterID)) +
                                           " support=plain_text capture=public_ax_range_v1");
}

// A refused start is reported by an exception, not by a return value. FAIL() is needed because a
// begin() that returned normally would otherwise reach the end of the test without a failed check.
TEST(EditorIntegrationBridgeTest, UntrustedStartFailsWithTheEnginesError) {
    EditorIntegrationEngine engine;
    try {
        (void)EditorIntegrationBridge::begin(engine, capture({}), false, Timestamp{});
        FAIL() << "an untrusted start went through";
    } catch (const IntegrationFailure& failure) {
        EXPECT_EQ(failure.code, IntegrationDiagnosticCode::accessibilityUnavailable);
    }
}

TEST(EditorIntegrationBridgeTest, DisplayTexts) {
    EXPECT_EQ(EditorIntegrationBridge::supportStatusMessage(IntegrationSupportLevel::plainText),
              "Plain text \u00B7 automatic Apply will be verified.");
    EXPECT_EQ(EditorIntegrationBridge::supportStatusMessage(IntegrationSupportLevel::unsupported),
              "Unsupported \u00B7 use Copy and paste manually.");
    EXPECT_EQ(EditorIntegrationBridge::adapterDisplayName(AdapterID::captureOnly), "Safe fallback");
    EXPECT_EQ(EditorIntegrationBridge::adapterDisplayName(AdapterID::genericAppKit),
              "Native toolkit");
    EXPECT_EQ(EditorIntegrationBridge::captureStrategyDisplayName(std::nullopt), "Not available");
    EXPECT_EQ(EditorIntegrationBridge::captureStrategyDisplayName(CaptureStrategyID::macOSService),
              "System service");
}

} // namespace
} // namespace murla

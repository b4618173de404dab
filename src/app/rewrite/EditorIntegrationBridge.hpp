#pragma once

// Binds a captured selection to an editor-integration session: opens the session for the captured
// target, has the engine authorise the read, records the selection snapshot, and says what the
// state object publishes about it (support level, adapter, strategies, target identity). Also the
// texts the review badges and the settings show for those values.
//
// The engine never waits on anything, so every call here returns at once on the caller's thread.

#include "app/delivery/SelectionReader.hpp"
#include "base/Dates.hpp"
#include "base/Uuid.hpp"
#include "integration/engine/EditorIntegrationEngine.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla {

struct EditorIntegrationSessionStart {
    Uuid sessionID;
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    AdapterID adapterID = AdapterID::captureOnly;
    CaptureStrategyID captureStrategy = CaptureStrategyID::publicAXRange;
    MutationStrategyID mutationStrategy = MutationStrategyID::copyOnly;
    std::string targetBundleIdentifier;
    std::string targetAppVersion;
    std::string targetSurfaceCategory;

    // "adapter=… support=… capture=…" of the "integration.session.started" activity.
    std::string activitySummary() const;

    bool operator==(const EditorIntegrationSessionStart&) const = default;
};

struct EditorIntegrationBridge {
    // How long a session and its snapshot stay valid.
    static constexpr double kSessionTimeToLiveSeconds = 120.0;

    // Opens and authorises a session for the capture and records its snapshot. Throws the
    // engine's IntegrationFailure (for example while Accessibility is not trusted); the engine's
    // half-begun session is then left for the next begin to replace.
    static EditorIntegrationSessionStart begin(EditorIntegrationEngine& engine,
                                               const SelectionReader::CapturedSelection& captured,
                                               bool accessibilityTrusted, Timestamp now);

    // The first strategy that actually writes, else copy only.
    static MutationStrategyID
    publishedMutationStrategy(const std::vector<MutationStrategyID>& strategies);

    static std::string supportStatusMessage(IntegrationSupportLevel level);
    static std::string adapterDisplayName(AdapterID adapter);
    static std::string captureStrategyDisplayName(const std::optional<CaptureStrategyID>& strategy);
};

} // namespace murla

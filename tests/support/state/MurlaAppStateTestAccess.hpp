#pragma once

// The one way tests reach what the state object keeps private: the flows' internals, to arrange a
// situation or read where a flow stands, and the focused-selection export's two switches, which
// no flow sets.

#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"

namespace murla {

struct MurlaAppStateTestAccess {
    static AccountSettingsSync::Progress& accountSettings(MurlaAppState& state) {
        return state.accountSettingsSync_->progress();
    }
    static const AccountSettingsSync::Progress& accountSettings(const MurlaAppState& state) {
        return state.accountSettingsSync_->progress();
    }

    static void setFocusedSelectionExport(MurlaAppState& state, bool featureGate,
                                          bool probeDiagnostics) {
        state.focusedSelectionExportLiveEditLoopFeatureGateEnabled = featureGate;
        state.focusedSelectionExportLiveProbeDiagnosticsEnabled = probeDiagnostics;
    }
    static bool focusedSelectionExportGate(const MurlaAppState& state) {
        return state.focusedSelectionExportLiveEditLoopFeatureGateEnabled;
    }
    static bool focusedSelectionExportProbe(const MurlaAppState& state) {
        return state.focusedSelectionExportLiveProbeDiagnosticsEnabled;
    }
};

namespace test {

// Where the account dictation setting's synchronisation stands.
inline AccountSettingsSync::Progress& accountSync(MurlaAppState& state) {
    return MurlaAppStateTestAccess::accountSettings(state);
}
inline const AccountSettingsSync::Progress& accountSync(const MurlaAppState& state) {
    return MurlaAppStateTestAccess::accountSettings(state);
}

} // namespace test

} // namespace murla

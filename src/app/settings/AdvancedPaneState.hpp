#pragma once

// What the Advanced pane shows, computed from the state object's values by its host: the last
// editor integration's compatibility details, the Copy fallback and selection-export controls
// for the application last in front, and the selection-export allow list.

#include "core/wire/AuthConfigResponse.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

namespace advanced_pane {

inline constexpr std::string_view kRetrySafelyStatus =
    "Return to the editor, select the text again, and invoke Murla.";
inline constexpr std::string_view kRewriteCopiedStatus = "Rewrite copied for manual paste.";

// "Full formatting" … "Unsupported".
std::string_view supportShortTitle(IntegrationSupportLevel level);
// The code's raw value with every "_" a blank: "session expired".
std::string lastSafeFailureText(IntegrationDiagnosticCode code);
// The note under the per-application toggles, naming the application's id.
std::string selectionExportNote(std::string_view bundleID);

struct AllowListRow {
    std::string bundleID;
    // The stored name, else the id; shown as it stands.
    std::string displayName;

    bool operator==(const AllowListRow&) const = default;
};
// Sorted by id in byte order, never by name.
std::vector<AllowListRow> allowListRows(const std::set<std::string>& bundleIDs,
                                        const std::map<std::string, std::string>& names);

} // namespace advanced_pane

// The application last in front, as the per-application toggles need it.
struct AdvancedPaneTarget {
    std::string bundleID; // as reported, untrimmed
    std::string clipboardFallbackName;
    bool clipboardFallbackAllowed = false;
    std::string selectionExportName;
    bool selectionExportAllowed = false;

    bool operator==(const AdvancedPaneTarget&) const = default;
};

struct AdvancedPaneInputs {
    std::string editorName;
    std::string appVersion; // row absent when empty
    std::string surface;    // row absent when empty
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    std::string adapterName;
    std::string captureName;
    std::optional<IntegrationDiagnosticCode> lastDiagnosticCode;
    std::string supportStatusMessage;
    bool hasProposedText = false;
    bool clipboardFallbackEnabled = false;
    // None: no application in front with an id; the toggles and the note are absent.
    std::optional<AdvancedPaneTarget> target;
    std::vector<advanced_pane::AllowListRow> selectionExportAllowList;
    // None while the sign-in configuration is not loaded or names no documents.
    std::optional<AuthLegalDocuments> legalDocuments;

    bool operator==(const AdvancedPaneInputs&) const = default;
};

} // namespace murla

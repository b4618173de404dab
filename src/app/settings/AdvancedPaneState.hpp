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
// The surface category as a person reads it ("document_body" is "Document body").
std::string surfaceDisplayName(std::string_view category);
// The application's version as the "Version" row shows it: empty (no row) when it is not known;
// this desktop does not report applications' versions, and the capture records "unknown".
std::string shownAppVersion(std::string_view version);

// Under the values while no selection has been looked at since the program started: they are the
// defaults, not a verdict on the editor named above them.
inline constexpr std::string_view kNotCheckedYetNote =
    "No selection has been checked yet. Until you use Fix, Native or Translate in an editor, "
    "these are Murla's defaults, not a verdict on that editor.";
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
    // False until an editor integration session has run: the values are the initial ones.
    bool editorChecked = true;
    bool hasProposedText = false;
    bool clipboardFallbackEnabled = false;
    // None: no application in front with an id; the toggles and the note are absent.
    std::optional<AdvancedPaneTarget> target;
    std::vector<advanced_pane::AllowListRow> selectionExportAllowList;
    // None while the sign-in configuration is not loaded or names no documents.
    std::optional<AuthLegalDocuments> legalDocuments;
    // The last fetch of the legal documents failed.
    bool legalLinksUnavailable = false;
    // Why the accessibility settings could not be opened, while the permission is missing; empty
    // when they could or once it is granted.
    std::string accessibilitySettingsMessage;

    bool operator==(const AdvancedPaneInputs&) const = default;
};

} // namespace murla

/*
 * Turns raw integration values into the texts and rows the Advanced pane shows. The functions are
 * pure and do not depend on each other: each works from its arguments and keeps nothing between
 * calls.
 */
#include "app/settings/AdvancedPaneState.hpp"

#include "base/Enum.hpp"

#include <algorithm>

namespace murla::advanced_pane {

std::string_view supportShortTitle(IntegrationSupportLevel level) {
    switch (level) {
    case IntegrationSupportLevel::fullFormatting:
        return "Full formatting";
    case IntegrationSupportLevel::plainText:
        return "Plain text";
    case IntegrationSupportLevel::captureOnly:
        return "Capture only";
    case IntegrationSupportLevel::copyOnly:
        return "Copy only";
    case IntegrationSupportLevel::blocked:
        return "Blocked";
    case IntegrationSupportLevel::temporarilyUnavailable:
        return "Temporarily unavailable";
    case IntegrationSupportLevel::unsupported:
        return "Unsupported";
    }
    return "Unsupported";
}

std::string lastSafeFailureText(IntegrationDiagnosticCode code) {
    std::string text(rawValue(code));
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

std::string surfaceDisplayName(std::string_view category) {
    std::string text(category);
    std::replace(text.begin(), text.end(), '_', ' ');
    // The empty test must come first, since front() on an empty string is undefined. Only ASCII a
    // to z is raised, so the first byte of a multi-byte character stays intact.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    return text;
}

std::string shownAppVersion(std::string_view version) {
    // Matches this exact spelling only; an empty version passes through and so also gives no row.
    if (version == "unknown") {
        return {};
    }
    return std::string(version);
}

std::string selectionExportNote(std::string_view bundleID) {
    // Ctrl+C: the key actually sent on this desktop.
    return "Selection export may use Ctrl+C only after your explicit invocation. Murla will still "
           "fail closed when the certified strategy cannot preserve or safely restore clipboard "
           "representations for " +
           std::string(bundleID) + ".";
}

// The ids decide which rows exist: a name without an id in the set is ignored, and an id without a
// name shows itself. Ids "a" and "b" with a name "Alpha" for "a" give the rows a/Alpha and b/b.
std::vector<AllowListRow> allowListRows(const std::set<std::string>& bundleIDs,
                                        const std::map<std::string, std::string>& names) {
    std::vector<AllowListRow> rows;
    rows.reserve(bundleIDs.size());
    for (const std::string& id : bundleIDs) {
        const auto name = names.find(id);
        rows.push_back({id, name != names.end() ? name->second : id});
    }
    // std::string compares its bytes as unsigned values: byte order.
    std::sort(rows.begin(), rows.end(),
              [](const AllowListRow& a, const AllowListRow& b) { return a.bundleID < b.bundleID; });
    return rows;
}

} // namespace murla::advanced_pane

/*
 * Keeps an allow list of trimmed application ids and answers from it whether a target is
 * authorized.
 */
#include "core/delivery/export/FocusedSelectionExportPermissionState.hpp"

#include "base/Unicode.hpp"

namespace murla {

FocusedSelectionExportProbeAuthorization FocusedSelectionExportPermissionState::authorization(
    std::optional<std::string_view> targetBundleID) const {
    if (targetBundleID) {
        // Ids are trimmed before they are stored, so the lookup has to trim as well; otherwise a
        // target id with a trailing blank would not be found.
        const std::string id = unicode::trim(*targetBundleID);
        if (!id.empty() && allowedBundleIDs_.contains(id)) {
            return FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget;
        }
    }
    return FocusedSelectionExportProbeAuthorization::notAuthorized;
}

void FocusedSelectionExportPermissionState::setAllowed(bool allowed, std::string_view bundleID) {
    std::string id = unicode::trim(bundleID);
    if (id.empty()) {
        return;
    }
    if (allowed) {
        allowedBundleIDs_.insert(std::move(id));
    } else {
        allowedBundleIDs_.erase(id);
    }
}

} // namespace murla

#pragma once

// Which applications the user allowed to have their own Copy command used to look at the rich
// content of a selection. Applications are named by their application id; ids are kept trimmed
// of white space and line breaks, blank ones never count.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace murla {

enum class FocusedSelectionExportProbeAuthorization { notAuthorized, authorizedForCurrentTarget };

class FocusedSelectionExportPermissionState {
public:
    FocusedSelectionExportPermissionState() = default;
    template <class Range>
    explicit FocusedSelectionExportPermissionState(const Range& allowedBundleIDs) {
        for (const auto& id : allowedBundleIDs) {
            setAllowed(true, id);
        }
    }

    const std::set<std::string>& allowedBundleIDs() const { return allowedBundleIDs_; }

    // Authorized only for a target whose trimmed id is non-empty and allowed; never for none.
    FocusedSelectionExportProbeAuthorization
    authorization(std::optional<std::string_view> targetBundleID) const;
    // Inserts or removes the trimmed id; a blank id changes nothing.
    void setAllowed(bool allowed, std::string_view bundleID);

    bool operator==(const FocusedSelectionExportPermissionState&) const = default;

private:
    std::set<std::string> allowedBundleIDs_;
};

} // namespace murla

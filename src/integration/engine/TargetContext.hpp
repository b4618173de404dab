#pragma once

// Who and where an integration session works on: the target process, the focused text surface and
// the window and element tokens of the moment. A relaunch (new launch token), an update (new
// version) or another surface makes a different target.

#include "base/Hash.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murla {

struct ProcessIdentity {
    std::int32_t processID = 0;
    Text launchToken; // tells this launch of the process from any other
    Text bundleIdentifier;
    Text appVersion;
    Text operatingSystemVersion;

    bool operator==(const ProcessIdentity&) const = default;
};

struct SurfaceSignature {
    Text role;
    std::optional<Text> subrole;
    std::vector<Text> ancestorRoles;
    Text surfaceCategory;
    std::optional<Text> stableIdentifier;

    // role|subrole|category|stable id|ancestor…, absent parts empty, "|" inside a part not
    // escaped. Used in cache keys, leases and content fingerprints.
    std::string cacheToken() const;

    bool operator==(const SurfaceSignature&) const = default;
};

struct TargetContext {
    ProcessIdentity process;
    SurfaceSignature surface;
    Text focusedWindowToken;
    Text focusedElementToken;

    // The same application launch, window and surface; the focused element may differ.
    bool sameSurfaceAs(const TargetContext& other) const {
        return process == other.process && focusedWindowToken == other.focusedWindowToken &&
               surface == other.surface;
    }

    bool operator==(const TargetContext&) const = default;
};

OrderedJson toJson(const ProcessIdentity& identity);
void fromJson(const JsonReader& reader, ProcessIdentity& identity);
OrderedJson toJson(const SurfaceSignature& signature);
void fromJson(const JsonReader& reader, SurfaceSignature& signature);

} // namespace murla

template <> struct std::hash<murla::ProcessIdentity> {
    std::size_t operator()(const murla::ProcessIdentity& identity) const noexcept;
};

template <> struct std::hash<murla::SurfaceSignature> {
    std::size_t operator()(const murla::SurfaceSignature& signature) const noexcept;
};

#include "integration/engine/TargetContext.hpp"

#include "base/Json.hpp"
#include "base/Strings.hpp"

namespace murla {

std::string SurfaceSignature::cacheToken() const {
    std::vector<std::string_view> parts{
        role, subrole ? subrole->view() : std::string_view(), surfaceCategory,
        stableIdentifier ? stableIdentifier->view() : std::string_view()};
    for (const auto& ancestor : ancestorRoles) {
        parts.push_back(ancestor);
    }
    return join(parts, "|");
}

OrderedJson toJson(const ProcessIdentity& identity) {
    OrderedJson json = OrderedJson::object();
    json["processID"] = identity.processID;
    json["launchToken"] = identity.launchToken.str();
    json["bundleIdentifier"] = identity.bundleIdentifier.str();
    json["appVersion"] = identity.appVersion.str();
    json["operatingSystemVersion"] = identity.operatingSystemVersion.str();
    return json;
}

void fromJson(const JsonReader& reader, ProcessIdentity& identity) {
    identity.processID = reader.requireInt32("processID");
    identity.launchToken = reader.requireText("launchToken");
    identity.bundleIdentifier = reader.requireText("bundleIdentifier");
    identity.appVersion = reader.requireText("appVersion");
    identity.operatingSystemVersion = reader.requireText("operatingSystemVersion");
}

OrderedJson toJson(const SurfaceSignature& signature) {
    OrderedJson json = OrderedJson::object();
    json["role"] = signature.role.str();
    if (signature.subrole) {
        json["subrole"] = signature.subrole->str();
    }
    json["ancestorRoles"] = jsonTextArray(signature.ancestorRoles);
    json["surfaceCategory"] = signature.surfaceCategory.str();
    if (signature.stableIdentifier) {
        json["stableIdentifier"] = signature.stableIdentifier->str();
    }
    return json;
}

void fromJson(const JsonReader& reader, SurfaceSignature& signature) {
    signature.role = reader.requireText("role");
    signature.subrole = reader.optionalText("subrole");
    signature.ancestorRoles = reader.requireTextArray("ancestorRoles");
    signature.surfaceCategory = reader.requireText("surfaceCategory");
    signature.stableIdentifier = reader.optionalText("stableIdentifier");
}

} // namespace murla

std::size_t std::hash<murla::ProcessIdentity>::operator()(
    const murla::ProcessIdentity& identity) const noexcept {
    std::size_t seed = std::hash<std::int32_t>{}(identity.processID);
    for (const auto* text : {&identity.launchToken, &identity.bundleIdentifier,
                             &identity.appVersion, &identity.operatingSystemVersion}) {
        murla::hashCombine(seed, text->hash());
    }
    return seed;
}

std::size_t std::hash<murla::SurfaceSignature>::operator()(
    const murla::SurfaceSignature& signature) const noexcept {
    std::size_t seed = signature.role.hash();
    murla::hashCombine(seed, signature.subrole ? signature.subrole->hash() + 1 : 0);
    for (const auto& ancestor : signature.ancestorRoles) {
        murla::hashCombine(seed, ancestor.hash());
    }
    murla::hashCombine(seed, signature.surfaceCategory.hash());
    murla::hashCombine(seed,
                       signature.stableIdentifier ? signature.stableIdentifier->hash() + 1 : 0);
    return seed;
}

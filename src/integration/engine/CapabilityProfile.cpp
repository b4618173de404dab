/*
 * Converts capability profiles and their cache keys to and from JSON, hashes those keys, and
 * checks the limits of a surface search. Writing and reading mirror each other field by field, so
 * a key name changed on one side must change on the other too. The unordered attribute sets go
 * through one pair of helpers, which sort on the way out and drop repeats on the way in. Strategy
 * lists bypass those helpers because their order has to survive.
 */
#include "integration/engine/CapabilityProfile.hpp"

#include "base/Hash.hpp"
#include "base/JsonCoding.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace murla {

// Iteration order of an unordered set is unspecified, so the texts are copied out and sorted
// before they are written. Two equal sets therefore give the same JSON, however they were filled.
// The comparison goes by bytes, not by language: "b", "a", "B" come out as "B", "a", "b".
OrderedJson jsonTextSet(const TextSet& texts) {
    std::vector<std::string> sorted;
    for (const auto& text : texts) {
        sorted.push_back(text.str());
    }
    std::sort(sorted.begin(), sorted.end());
    return OrderedJson(sorted);
}

// Repeated texts collapse into one entry, so a list read here and written again can come out
// shorter and in another order.
TextSet requireTextSet(const JsonReader& reader, std::string_view key) {
    TextSet set;
    for (auto& text : reader.requireTextArray(key)) {
        set.insert(std::move(text));
    }
    return set;
}

OrderedJson toJson(const CapabilityProfile& profile) {
    OrderedJson json = OrderedJson::object();
    json["readableAttributes"] = jsonTextSet(profile.readableAttributes);
    json["settableAttributes"] = jsonTextSet(profile.settableAttributes);
    json["parameterizedAttributes"] = jsonTextSet(profile.parameterizedAttributes);
    json["actions"] = jsonTextSet(profile.actions);
    json["supportsObservers"] = profile.supportsObservers;
    json["supportsPlainText"] = profile.supportsPlainText;
    json["supportsAttributedText"] = profile.supportsAttributedText;
    json["supportsGeometry"] = profile.supportsGeometry;
    json["supportsSelectionRestore"] = profile.supportsSelectionRestore;
    json["captureStrategies"] = jsonEnumArray(profile.captureStrategies);
    json["mutationStrategies"] = jsonEnumArray(profile.mutationStrategies);
    return json;
}

// Fields are replaced one at a time in the caller's object. If a read throws part way, the earlier
// fields already hold new values.
void fromJson(const JsonReader& reader, CapabilityProfile& profile) {
    profile.readableAttributes = requireTextSet(reader, "readableAttributes");
    profile.settableAttributes = requireTextSet(reader, "settableAttributes");
    profile.parameterizedAttributes = requireTextSet(reader, "parameterizedAttributes");
    profile.actions = requireTextSet(reader, "actions");
    profile.supportsObservers = reader.requireBool("supportsObservers");
    profile.supportsPlainText = reader.requireBool("supportsPlainText");
    profile.supportsAttributedText = reader.requireBool("supportsAttributedText");
    profile.supportsGeometry = reader.requireBool("supportsGeometry");
    profile.supportsSelectionRestore = reader.requireBool("supportsSelectionRestore");
    profile.captureStrategies = reader.requireArray<CaptureStrategyID>(
        "captureStrategies", [](const JsonReader& e) { return e.asEnum<CaptureStrategyID>(); });
    profile.mutationStrategies = reader.requireArray<MutationStrategyID>(
        "mutationStrategies", [](const JsonReader& e) { return e.asEnum<MutationStrategyID>(); });
}

CapabilityCacheKey::CapabilityCacheKey(Text bundle, Text version, Text systemVersion, Text token,
                                       AdapterID adapter)
    : bundleIdentifier(std::move(bundle)), appVersion(std::move(version)),
      operatingSystemVersion(std::move(systemVersion)), surfaceToken(std::move(token)),
      adapterID(adapter) {}

// The surface enters only through its cache token, so surfaces with equal tokens share one entry
// when the other four fields agree.
CapabilityCacheKey::CapabilityCacheKey(const ProcessIdentity& target,
                                       const SurfaceSignature& surface, AdapterID adapter)
    : CapabilityCacheKey(target.bundleIdentifier, target.appVersion, target.operatingSystemVersion,
                         surface.cacheToken(), adapter) {}

OrderedJson toJson(const CapabilityCacheKey& key) {
    OrderedJson json = OrderedJson::object();
    json["bundleIdentifier"] = key.bundleIdentifier.str();
    json["appVersion"] = key.appVersion.str();
    json["operatingSystemVersion"] = key.operatingSystemVersion.str();
    json["surfaceToken"] = key.surfaceToken.str();
    json["adapterID"] = jsonEnum(key.adapterID);
    return json;
}

// The whole key is built before it is assigned, so a read that throws leaves the old key
// untouched.
void fromJson(const JsonReader& reader, CapabilityCacheKey& key) {
    key = CapabilityCacheKey(
        reader.requireText("bundleIdentifier"), reader.requireText("appVersion"),
        reader.requireText("operatingSystemVersion"), reader.requireText("surfaceToken"),
        reader.requireEnum<AdapterID>("adapterID"));
}

// Zero or negative limits are raised to 1: (0, -5, 200) becomes (1, 1, 200).
SurfaceLocatorBudget::SurfaceLocatorBudget(std::int64_t nodes, std::int64_t depth,
                                           std::int64_t milliseconds)
    : maximumNodes(std::max<std::int64_t>(nodes, 1)),
      maximumDepth(std::max<std::int64_t>(depth, 1)),
      maximumDurationMilliseconds(std::max<std::int64_t>(milliseconds, 1)) {}

bool SurfaceLocatorBudget::accepts(std::int64_t nodes, std::int64_t depth,
                                   std::int64_t elapsedMilliseconds) const {
    return nodes <= maximumNodes && depth <= maximumDepth &&
           elapsedMilliseconds <= maximumDurationMilliseconds;
}

} // namespace murla

// Covers the same five fields as the defaulted equality, so equal keys hash alike. A new field
// joins the equality by itself but has to be added here by hand.
std::size_t std::hash<murla::CapabilityCacheKey>::operator()(
    const murla::CapabilityCacheKey& key) const noexcept {
    std::size_t seed = key.bundleIdentifier.hash();
    murla::hashCombine(seed, key.appVersion.hash());
    murla::hashCombine(seed, key.operatingSystemVersion.hash());
    murla::hashCombine(seed, key.surfaceToken.hash());
    murla::hashCombine(seed, static_cast<std::size_t>(key.adapterID));
    return seed;
}

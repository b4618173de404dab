#pragma once

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "integration/engine/CapabilityProfile.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/TargetContext.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// Attribute names of the accessibility vocabulary the records keep.
inline constexpr std::string_view kSelectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view kStringForTextMarkerRange = "AXStringForTextMarkerRange";
inline constexpr std::string_view kSharedTextUIElements = "AXSharedTextUIElements";

// One family of text editors: its host applications (lower-case bundle-identifier prefixes), the
// attributes it needs, and its capture and mutation strategies in order of preference.
struct AdapterDescriptor {
    AdapterID id = AdapterID::captureOnly;
    std::vector<Text> familyBundleHints;
    TextSet requiredReadableAttributes;
    TextSet requiredParameterizedAttributes;
    std::vector<CaptureStrategyID> captureOrder;
    std::vector<MutationStrategyID> mutationOrder;
    std::int64_t maximumPayloadBytes = 0;

    // The element lists every required attribute and offers one of the capture strategies,
    // counting those its attributes imply.
    bool supports(const CapabilityProfile& capability) const;

    bool operator==(const AdapterDescriptor&) const = default;
};

OrderedJson toJson(const AdapterDescriptor& descriptor);
void fromJson(const JsonReader& reader, AdapterDescriptor& descriptor);

// A known editor surface inside a host application ("*": any application).
struct AdapterSurfaceDescriptor {
    Text id;
    AdapterID adapterID = AdapterID::captureOnly;
    Text bundleIdentifier;
    Text surfaceCategory;
    IntegrationSupportLevel defaultSupportLevel = IntegrationSupportLevel::unsupported;
    bool requiresVersionedCertification = false;

    bool operator==(const AdapterSurfaceDescriptor&) const = default;
};

OrderedJson toJson(const AdapterSurfaceDescriptor& descriptor);
void fromJson(const JsonReader& reader, AdapterSurfaceDescriptor& descriptor);

struct BuiltInAdapterCatalog {
    // The largest selection any built-in adapter accepts.
    static constexpr std::int64_t kMaximumPayloadBytes = 2'000'000;

    std::vector<AdapterDescriptor> descriptors;

    explicit BuiltInAdapterCatalog(std::vector<AdapterDescriptor> descriptors)
        : descriptors(std::move(descriptors)) {}

    // The nine built-in adapters, capture-only last.
    static const std::vector<AdapterDescriptor>& defaults();

    bool operator==(const BuiltInAdapterCatalog&) const = default;
};

struct BuiltInSurfaceCatalog {
    static const std::vector<AdapterSurfaceDescriptor>& descriptors();
};

struct AdapterRoutingDecision {
    AdapterDescriptor adapter;
    std::string reason; // "capability_and_family", …, "safe_capture_only"

    bool operator==(const AdapterRoutingDecision&) const = default;
};

// Picks the adapter for a target: its family first when that adapter supports the element, then
// what the element offers, and capture-only when nothing fits.
class EditorAdapterRouter {
public:
    // Throws std::invalid_argument when the catalogue has no capture-only adapter to fall back to.
    explicit EditorAdapterRouter(BuiltInAdapterCatalog catalog);

    const BuiltInAdapterCatalog& catalog() const { return catalog_; }

    AdapterRoutingDecision route(const ProcessIdentity& target,
                                 const CapabilityProfile& capability) const;

private:
    BuiltInAdapterCatalog catalog_;
};

} // namespace murla

/*
 * Chooses which editor adapter handles an application, and holds the built-in tables of adapters
 * and known surfaces. Routing first drops the adapters whose requirements the capability profile
 * does not meet, then looks for one that matches the application id, then goes by capability
 * alone, and ends at the capture-only adapter. Each decision carries a reason string naming the
 * step that made it. The router depends on its catalogue containing a capture-only adapter, which
 * the constructor enforces. The surface table is separate data that routing does not consult.
 */
#include "integration/engine/EditorAdapterRouter.hpp"

#include "base/JsonCoding.hpp"
#include "base/Unicode.hpp"
#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stdexcept>

namespace murla {

namespace {

// The adapter of the engine family an application id names, when it names one.
std::optional<AdapterID> adapterOfFamily(std::string_view applicationId) {
    // Only five adapters can be named this way. Others, such as office and iWork, are matched
    // through their hints.
    const auto family = SelectionValueReplacementTargetPolicy::family(applicationId);
    if (!family) {
        return std::nullopt;
    }
    switch (*family) {
    case ApplicationFamily::chromium:
        return AdapterID::chromium;
    case ApplicationFamily::electron:
        return AdapterID::electron;
    case ApplicationFamily::webKit:
        return AdapterID::webKit;
    case ApplicationFamily::gecko:
        return AdapterID::gecko;
    case ApplicationFamily::codeEditor:
        return AdapterID::codeEditor;
    }
    // A family without a case above is treated like an id that names no family.
    return std::nullopt;
}

bool has(const TextSet& set, std::string_view name) {
    return set.contains(Text(name));
}

TextSet textSet(std::initializer_list<std::string_view> names) {
    TextSet set;
    for (const auto name : names) {
        set.insert(Text(name));
    }
    return set;
}

std::vector<Text> texts(std::initializer_list<std::string_view> names) {
    return {names.begin(), names.end()};
}

// Gives each built-in adapter the same payload limit, so the table below leaves it out.
AdapterDescriptor adapter(AdapterID id, std::initializer_list<std::string_view> hints,
                          std::initializer_list<std::string_view> readable,
                          std::initializer_list<std::string_view> parameterized,
                          std::vector<CaptureStrategyID> captureOrder,
                          std::vector<MutationStrategyID> mutationOrder) {
    return {id,
            texts(hints),
            textSet(readable),
            textSet(parameterized),
            std::move(captureOrder),
            std::move(mutationOrder),
            BuiltInAdapterCatalog::kMaximumPayloadBytes};
}

} // namespace

// An adapter fits when its required attributes are all present and at least one strategy in its
// capture order is on offer. The mutation order and the payload limit play no part.
bool AdapterDescriptor::supports(const CapabilityProfile& capability) const {
    // Works on a copy, which is then extended with strategies the attributes imply. A profile that
    // lists no strategies can still qualify: kSelectedTextRange alone offers publicAXRange, which
    // is enough for genericAppKit. The clipboard and service strategies are never implied, so they
    // count only when the profile lists them. A strategy added twice does no harm, as the list is
    // only searched.
    std::vector<CaptureStrategyID> offered = capability.captureStrategies;
    if (has(capability.readableAttributes, kSelectedTextRange)) {
        offered.push_back(CaptureStrategyID::publicAXRange);
    }
    if (has(capability.parameterizedAttributes, kStringForTextMarkerRange)) {
        offered.push_back(CaptureStrategyID::textMarkerRange);
    }
    if (has(capability.readableAttributes, kSharedTextUIElements)) {
        offered.push_back(CaptureStrategyID::sharedTextRange);
    }
    // An empty requirement is always met, so adapters with no required attributes depend on the
    // strategy test alone.
    const auto within = [](const TextSet& required, const TextSet& available) {
        return std::all_of(required.begin(), required.end(),
                           [&](const Text& name) { return available.contains(name); });
    };
    return within(requiredReadableAttributes, capability.readableAttributes) &&
           within(requiredParameterizedAttributes, capability.parameterizedAttributes) &&
           std::any_of(captureOrder.begin(), captureOrder.end(), [&](CaptureStrategyID strategy) {
               return std::find(offered.begin(), offered.end(), strategy) != offered.end();
           });
}

// The required attributes are sorted on output, but the capture and mutation orders are written as
// they stand, because their sequence is the adapter's preference.
OrderedJson toJson(const AdapterDescriptor& descriptor) {
    OrderedJson json = OrderedJson::object();
    json["id"] = jsonEnum(descriptor.id);
    json["familyBundleHints"] = jsonTextArray(descriptor.familyBundleHints);
    json["requiredReadableAttributes"] = jsonTextSet(descriptor.requiredReadableAttributes);
    json["requiredParameterizedAttributes"] =
        jsonTextSet(descriptor.requiredParameterizedAttributes);
    json["captureOrder"] = jsonEnumArray(descriptor.captureOrder);
    json["mutationOrder"] = jsonEnumArray(descriptor.mutationOrder);
    json["maximumPayloadBytes"] = descriptor.maximumPayloadBytes;
    return json;
}

void fromJson(const JsonReader& reader, AdapterDescriptor& descriptor) {
    descriptor.id = reader.requireEnum<AdapterID>("id");
    descriptor.familyBundleHints = reader.requireTextArray("familyBundleHints");
    descriptor.requiredReadableAttributes = requireTextSet(reader, "requiredReadableAttributes");
    descriptor.requiredParameterizedAttributes =
        requireTextSet(reader, "requiredParameterizedAttributes");
    descriptor.captureOrder = reader.requireArray<CaptureStrategyID>(
        "captureOrder", [](const JsonReader& e) { return e.asEnum<CaptureStrategyID>(); });
    descriptor.mutationOrder = reader.requireArray<MutationStrategyID>(
        "mutationOrder", [](const JsonReader& e) { return e.asEnum<MutationStrategyID>(); });
    // Kept as read, without a lower bound. CaptureLadderPlanner takes the smaller of this and its
    // own limit, so a stored 0 turns away every payload above 0 bytes.
    descriptor.maximumPayloadBytes = reader.requireInt64("maximumPayloadBytes");
}

OrderedJson toJson(const AdapterSurfaceDescriptor& descriptor) {
    OrderedJson json = OrderedJson::object();
    json["id"] = descriptor.id.str();
    json["adapterID"] = jsonEnum(descriptor.adapterID);
    json["bundleIdentifier"] = descriptor.bundleIdentifier.str();
    json["surfaceCategory"] = descriptor.surfaceCategory.str();
    json["defaultSupportLevel"] = jsonEnum(descriptor.defaultSupportLevel);
    json["requiresVersionedCertification"] = descriptor.requiresVersionedCertification;
    return json;
}

void fromJson(const JsonReader& reader, AdapterSurfaceDescriptor& descriptor) {
    descriptor.id = reader.requireText("id");
    descriptor.adapterID = reader.requireEnum<AdapterID>("adapterID");
    descriptor.bundleIdentifier = reader.requireText("bundleIdentifier");
    descriptor.surfaceCategory = reader.requireText("surfaceCategory");
    descriptor.defaultSupportLevel =
        reader.requireEnum<IntegrationSupportLevel>("defaultSupportLevel");
    descriptor.requiresVersionedCertification =
        reader.requireBool("requiresVersionedCertification");
}

const std::vector<AdapterDescriptor>& BuiltInAdapterCatalog::defaults() {
    using C = CaptureStrategyID;
    using M = MutationStrategyID;
    // Built once on first use and then shared by reference. The row order matters: routing walks
    // the adapters in this sequence and takes the first family match. Hints have to be lower case,
    // since they are compared as they stand with a lower-cased id. Every mutation order ends in
    // copyOnly, and only the capture-only adapter lists macOSService. genericAppKit has no hints,
    // so the hint test cannot select it.
    static const std::vector<AdapterDescriptor> adapters{
        adapter(AdapterID::genericAppKit, {}, {kSelectedTextRange}, {},
                {C::publicAXRange, C::transactionalClipboard},
                {M::selectedTextAttribute, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::chromium,
                {"com.google.chrome", "com.microsoft.edgemac", "company.thebrowser.browser"}, {},
                {kStringForTextMarkerRange},
                {C::textMarkerRange, C::publicAXRange, C::transactionalClipboard},
                {M::textMarkerReplace, M::richPaste, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(
            AdapterID::electron,
            {"com.tinyspeck.slackmacgap", "com.microsoft.teams2", "notion.id", "com.hnc.discord"},
            {}, {}, {C::textMarkerRange, C::publicAXRange, C::transactionalClipboard},
            {M::textMarkerReplace, M::richPaste, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::webKit, {"com.apple.safari"}, {}, {},
                {C::textMarkerRange, C::publicAXRange, C::transactionalClipboard},
                {M::textMarkerReplace, M::richPaste, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::gecko, {"org.mozilla.firefox"}, {}, {},
                {C::publicAXRange, C::transactionalClipboard},
                {M::richPaste, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::office,
                {"com.microsoft.word", "com.microsoft.outlook", "com.microsoft.powerpoint"},
                {kSharedTextUIElements}, {},
                {C::sharedTextRange, C::publicAXRange, C::transactionalClipboard},
                {M::richPaste, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::iWork, {"com.apple.iwork.pages", "com.apple.iwork.keynote"}, {}, {},
                {C::sharedTextRange, C::publicAXRange, C::transactionalClipboard},
                {M::richPaste, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::codeEditor, {"com.microsoft.vscode", "com.apple.dt.xcode"}, {}, {},
                {C::textMarkerRange, C::publicAXRange, C::transactionalClipboard},
                {M::textMarkerReplace, M::verifiedRecopyPaste, M::copyOnly}),
        adapter(AdapterID::captureOnly, {}, {}, {},
                {C::publicAXRange, C::transactionalClipboard, C::macOSService}, {M::copyOnly}),
    };
    return adapters;
}

const std::vector<AdapterSurfaceDescriptor>& BuiltInSurfaceCatalog::descriptors() {
    using L = IntegrationSupportLevel;
    // Every row requires versioned certification and starts at a cautious level: copyOnly, or
    // captureOnly for the custom canvas. The last row has "*" in place of an application id.
    static const std::vector<AdapterSurfaceDescriptor> surfaces{
        {"slack-composer", AdapterID::electron, "com.tinyspeck.slackmacgap", "message_composer",
         L::copyOnly, true},
        {"slack-canvas", AdapterID::electron, "com.tinyspeck.slackmacgap", "canvas", L::copyOnly,
         true},
        {"notion-page", AdapterID::electron, "notion.id", "page_editor", L::copyOnly, true},
        {"notion-database", AdapterID::electron, "notion.id", "database_cell", L::copyOnly, true},
        {"word-body", AdapterID::office, "com.microsoft.word", "document_body", L::copyOnly, true},
        {"word-comments", AdapterID::office, "com.microsoft.word", "comment", L::copyOnly, true},
        {"powerpoint-textbox", AdapterID::office, "com.microsoft.powerpoint", "text_box",
         L::copyOnly, true},
        {"powerpoint-notes", AdapterID::office, "com.microsoft.powerpoint", "notes", L::copyOnly,
         true},
        {"capture-only-canvas", AdapterID::captureOnly, "*", "custom_canvas", L::captureOnly, true},
    };
    return surfaces;
}

// Rejects a catalogue without a capture-only adapter by throwing, which lets route() use its
// fallback without checking for one. The test reads catalog_ because the parameter has already
// been moved from.
EditorAdapterRouter::EditorAdapterRouter(BuiltInAdapterCatalog catalog)
    : catalog_(std::move(catalog)) {
    const auto& descriptors = catalog_.descriptors;
    if (std::none_of(descriptors.begin(), descriptors.end(),
                     [](const AdapterDescriptor& d) { return d.id == AdapterID::captureOnly; })) {
        throw std::invalid_argument("an adapter catalogue needs a capture-only adapter");
    }
}

AdapterRoutingDecision EditorAdapterRouter::route(const ProcessIdentity& target,
                                                  const CapabilityProfile& capability) const {
    // Lower-cased so that "com.google.Chrome" matches the hint "com.google.chrome".
    const std::string bundle = unicode::toLower(target.bundleIdentifier.view());
    // Holds pointers into the catalogue, which stays unchanged during this const call. Capability
    // is checked before the application id, so a known id alone is not enough: com.google.chrome
    // without kStringForTextMarkerRange does not get the chromium adapter, which requires that
    // attribute. The capture-only adapter is held back so that it can win only at the very end.
    std::vector<const AdapterDescriptor*> candidates;
    for (const auto& descriptor : catalog_.descriptors) {
        if (descriptor.id != AdapterID::captureOnly && descriptor.supports(capability)) {
            candidates.push_back(&descriptor);
        }
    }
    // The other desktop's ids join a family by prefix; Linux ids (window classes, desktop files)
    // follow no such scheme and are listed one by one.
    const std::optional<AdapterID> linuxFamily = adapterOfFamily(bundle);
    // Both id tests run for one candidate before the next is tried. An earlier candidate that
    // matches by hint therefore wins over a later one that matches by family.
    for (const auto* candidate : candidates) {
        // An empty optional equals no id, so an unknown family simply falls through to the hints.
        if (linuxFamily == candidate->id) {
            return {*candidate, "capability_and_family"};
        }
        for (const auto& hint : candidate->familyBundleHints) {
            // A prefix test, so "com.google.chrome.canary" also matches "com.google.chrome". An
            // empty hint would match every application.
            if (std::string_view(bundle).starts_with(hint.view())) {
                return {*candidate, "capability_and_family"};
            }
        }
    }
    const auto firstCandidate = [&](AdapterID id) -> const AdapterDescriptor* {
        const auto it = std::find_if(candidates.begin(), candidates.end(),
                                     [id](const AdapterDescriptor* d) { return d->id == id; });
        return it == candidates.end() ? nullptr : *it;
    };
    // Used when no candidate matched the id. The steps run from the most specific capability to
    // the most general, so a profile with both text markers and shared text elements tries
    // chromium before office. Candidates such as webKit, gecko or iWork are not listed and can be
    // reached only through the application id.
    const struct {
        bool applies;
        AdapterID id;
        const char* reason;
    } capabilitySteps[]{
        {has(capability.parameterizedAttributes, kStringForTextMarkerRange), AdapterID::chromium,
         "capability_text_markers"},
        {has(capability.readableAttributes, kSharedTextUIElements), AdapterID::office,
         "capability_shared_text"},
        {true, AdapterID::genericAppKit, "capability_generic"},
    };
    for (const auto& step : capabilitySteps) {
        // A step whose adapter is not among the candidates is passed over, not treated as a
        // failure. This matters for a catalogue that lacks one of these adapters, and for
        // genericAppKit, whose step always applies but which may not have qualified.
        if (const auto* chosen = step.applies ? firstCandidate(step.id) : nullptr) {
            return {*chosen, step.reason};
        }
    }
    // The capture-only adapter is taken without asking supports(), so even an empty profile gets a
    // decision. The constructor guarantees that the search finds one, which is why the result is
    // dereferenced directly.
    const auto& descriptors = catalog_.descriptors;
    const auto fallback =
        std::find_if(descriptors.begin(), descriptors.end(),
                     [](const AdapterDescriptor& d) { return d.id == AdapterID::captureOnly; });
    return {*fallback, "safe_capture_only"};
}

} // namespace murla

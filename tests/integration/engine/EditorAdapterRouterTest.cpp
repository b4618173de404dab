/*
 * Tests how the router picks an editor adapter from an application's bundle identifier and its
 * accessibility capabilities, and checks the built-in adapter and surface catalogues it relies on.
 * Routing tries the application family first, then text markers, shared text and the generic
 * selected-range attribute, and ends at a capture-only adapter. Each decision carries a reason
 * string, which the tests compare along with the adapter. The remaining tests fix the order,
 * limits and JSON form of the catalogue entries.
 */
#include "integration/engine/EditorAdapterRouter.hpp"
#include "base/Json.hpp"

#include "integration/engine/EngineFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

// Fills in just the three capability fields these tests vary and leaves the others at their
// defaults. The arguments are taken by value so that they can be moved into the profile.
CapabilityProfile profile(TextSet readable, TextSet parameterized,
                          std::vector<CaptureStrategyID> strategies = {}) {
    CapabilityProfile capability;
    capability.readableAttributes = std::move(readable);
    capability.parameterizedAttributes = std::move(parameterized);
    capability.captureStrategies = std::move(strategies);
    return capability;
}

// Only the bundle identifier differs from the fixture process, so a change of route comes from the
// identifier or from the capabilities.
ProcessIdentity app(const char* bundleIdentifier) {
    auto identity = test::processIdentity();
    identity.bundleIdentifier = bundleIdentifier;
    return identity;
}

TEST(EditorAdapterRouterTest, RoutesFamilyBeforeCapability) {
    const EditorAdapterRouter router(BuiltInAdapterCatalog(BuiltInAdapterCatalog::defaults()));
    const TextSet none;
    // One row per routing rule: the application and its capabilities go in, the adapter and reason
    // come out.
    struct Case {
        const char* name;
        const char* bundle;
        CapabilityProfile capability;
        AdapterID adapter;
        const char* reason;
    };
    // A family match still needs the attributes of that family's adapter: Chrome without any falls
    // to capture only, and Word with just AXSelectedTextRange goes on to the generic adapter. When
    // the family does fit, it wins over other capabilities: Firefox offers markers and shared text
    // too, yet gets gecko. Identifiers match in any letter case, and "com.microsoft.Word.beta"
    // matches by prefix. For an unknown application, text markers come before shared text.
    const std::vector<Case> cases{
        {"family in other letter case", "COM.Google.Chrome",
         profile(none, {"AXStringForTextMarkerRange"}), AdapterID::chromium,
         "capability_and_family"},
        {"family adapter unsupported", "com.google.chrome", profile(none, none),
         AdapterID::captureOnly, "safe_capture_only"},
        {"family by prefix", "com.microsoft.Word.beta", profile({"AXSharedTextUIElements"}, none),
         AdapterID::office, "capability_and_family"},
        {"family ignores other capabilities", "org.mozilla.firefox",
         profile({"AXSelectedTextRange", "AXSharedTextUIElements"}, {"AXStringForTextMarkerRange"}),
         AdapterID::gecko, "capability_and_family"},
        // Linux ids are listed one by one, for every family with Linux applications.
        {"Linux Gecko", "firefox-esr", profile({"AXSelectedTextRange"}, none), AdapterID::gecko,
         "capability_and_family"},
        {"Linux Gecko mail", "Thunderbird", profile({"AXSelectedTextRange"}, none),
         AdapterID::gecko, "capability_and_family"},
        {"Linux Chromium", "chromium", profile(none, {"AXStringForTextMarkerRange"}),
         AdapterID::chromium, "capability_and_family"},
        {"Linux Electron", "slack", profile({"AXSelectedTextRange"}, none), AdapterID::electron,
         "capability_and_family"},
        {"Linux WebKit", "org.gnome.Epiphany", profile({"AXSelectedTextRange"}, none),
         AdapterID::webKit, "capability_and_family"},
        {"Linux code editor", "code", profile({"AXSelectedTextRange"}, none), AdapterID::codeEditor,
         "capability_and_family"},
        {"LibreOffice keeps the generic path", "libreoffice-writer",
         profile({"AXSelectedTextRange"}, none), AdapterID::genericAppKit, "capability_generic"},
        {"text markers", "org.example.app", profile(none, {"AXStringForTextMarkerRange"}),
         AdapterID::chromium, "capability_text_markers"},
        {"shared text", "org.example.app", profile({"AXSharedTextUIElements"}, none),
         AdapterID::office, "capability_shared_text"},
        {"markers before shared text", "org.example.app",
         profile({"AXSharedTextUIElements"}, {"AXStringForTextMarkerRange"}), AdapterID::chromium,
         "capability_text_markers"},
        {"generic", "org.example.app", profile({"AXSelectedTextRange"}, none),
         AdapterID::genericAppKit, "capability_generic"},
        {"clipboard only", "org.example.app",
         profile(none, none, {CaptureStrategyID::transactionalClipboard}), AdapterID::captureOnly,
         "safe_capture_only"},
        // Without the shared-text attribute the office family has no candidate; the capability
        // steps go on.
        {"office without shared text", "com.microsoft.word", profile({"AXSelectedTextRange"}, none),
         AdapterID::genericAppKit, "capability_generic"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since all rows share the same two
        // expectations.
        SCOPED_TRACE(c.name);
        const auto decision = router.route(app(c.bundle), c.capability);
        EXPECT_EQ(decision.adapter.id, c.adapter);
        EXPECT_EQ(decision.reason, c.reason);
    }
}

TEST(EditorAdapterRouterTest, FallsBackToTheFirstCaptureOnlyAdapterOfTheCatalogue) {
    auto descriptors = BuiltInAdapterCatalog::defaults();
    // The last default entry is the capture-only adapter. The copy differs from it only in its
    // payload limit of 10, which marks it out when the two compete for the fallback.
    auto special = descriptors.back();
    special.maximumPayloadBytes = 10;
    descriptors.insert(descriptors.begin(), special);
    const EditorAdapterRouter router{BuiltInAdapterCatalog(descriptors)};
    // An unknown application with an empty profile matches no family and no capability step, so
    // the router must fall back. With two capture-only entries in the catalogue, the earlier one
    // is taken.
    EXPECT_EQ(router.route(app("org.example.app"), {}).adapter, special);

    // Removes both capture-only entries, the inserted copy at the front and the original at the
    // back. A router cannot be built without its fallback, so the error comes at construction and
    // not at the first route.
    descriptors.erase(descriptors.begin());
    descriptors.pop_back();
    EXPECT_THROW(EditorAdapterRouter{BuiltInAdapterCatalog(descriptors)}, std::invalid_argument);
}

TEST(EditorAdapterRouterTest, BuiltInCatalogues) {
    const auto& adapters = BuiltInAdapterCatalog::defaults();
    ASSERT_EQ(adapters.size(), 9u);
    // The catalogue lists adapters in the order of the AdapterID cases. The fixed indices below
    // depend on this: 8 is capture only and 5 is the office adapter.
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        EXPECT_EQ(adapters[i].id, allCases<AdapterID>()[i]);
        EXPECT_EQ(adapters[i].maximumPayloadBytes, 2'000'000);
    }
    EXPECT_EQ(adapters[8].mutationOrder, (std::vector{MutationStrategyID::copyOnly}));
    // The order is the order of preference: the office adapter puts shared text first and the
    // clipboard last.
    EXPECT_EQ(adapters[5].captureOrder,
              (std::vector{CaptureStrategyID::sharedTextRange, CaptureStrategyID::publicAXRange,
                           CaptureStrategyID::transactionalClipboard}));

    const auto& surfaces = BuiltInSurfaceCatalog::descriptors();
    ASSERT_EQ(surfaces.size(), 9u);
    EXPECT_EQ(surfaces.front().id, "slack-composer");
    EXPECT_EQ(surfaces.back().bundleIdentifier, "*");
    EXPECT_EQ(surfaces.back().defaultSupportLevel, IntegrationSupportLevel::captureOnly);
    // Every surface needs certification for a version, and each one must survive being written to
    // JSON text and read back without loss.
    for (const auto& surface : surfaces) {
        EXPECT_TRUE(surface.requiresVersionedCertification);
        EXPECT_EQ(decodeJson<AdapterSurfaceDescriptor>(encodeJson(toJson(surface))), surface);
    }
}

TEST(EditorAdapterRouterTest, DescriptorJson) {
    for (const auto& adapter : BuiltInAdapterCatalog::defaults()) {
        const auto json = toJson(adapter);
        // Keys are collected in the order the JSON object yields them, so this checks their order
        // as well as their names.
        std::vector<std::string> keys;
        for (auto it = json.begin(); it != json.end(); ++it) {
            keys.push_back(it.key());
        }
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"id", "familyBundleHints", "requiredReadableAttributes",
                                            "requiredParameterizedAttributes", "captureOrder",
                                            "mutationOrder", "maximumPayloadBytes"}));
        // Goes through the encoded text, not just the JSON value, so both the writer and the
        // parser take part in the round trip.
        EXPECT_EQ(decodeJson<AdapterDescriptor>(encodeJson(json)), adapter);
    }
    // Pins the exact bytes of one entry: no spaces, raw enum values such as "generic_appkit_v1",
    // and empty lists written as [] instead of being left out.
    EXPECT_EQ(
        encodeJson(toJson(BuiltInAdapterCatalog::defaults()[0])),
        R"({"id":"generic_appkit_v1","familyBundleHints":[],"requiredReadableAttributes":["AXSelectedTextRange"],"requiredParameterizedAttributes":[],"captureOrder":["public_ax_range_v1","transactional_clipboard_v1"],"mutationOrder":["selected_text_attribute_v1","verified_recopy_paste_v1","copy_only_v1"],"maximumPayloadBytes":2000000})");
}

} // namespace
} // namespace murla

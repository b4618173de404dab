#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Capability = SelectionPasteboardFlavorCapability;
using Kind = SelectionRepresentationKind;

TEST(SelectionPasteboardFlavorInventoryTest, KeepsOneFlavourPerIdentifierInSortedOrder) {
    const SelectionPasteboardFlavorInventory inventory(-2,
                                                       {{"public.rtf", Capability::rtf},
                                                        {"public.html", Capability::rtf},
                                                        {"com.example.x", Capability::appPrivate},
                                                        {"public.html", Capability::html}});

    EXPECT_EQ(inventory.itemCount, 0);
    // Of the two "public.html" flavours, html sorts before rtf and survives.
    const std::vector<SelectionPasteboardFlavor> expected{{"com.example.x", Capability::appPrivate},
                                                          {"public.html", Capability::html},
                                                          {"public.rtf", Capability::rtf}};
    EXPECT_EQ(inventory.flavors, expected);
    EXPECT_EQ(inventory.capabilityLabels(),
              (std::vector{Capability::appPrivate, Capability::html, Capability::rtf}));
    EXPECT_EQ(inventory.representationKinds(), (std::vector{Kind::html, Kind::rtf}));
}

TEST(SelectionPasteboardFlavorInventoryTest, MapsCapabilitiesOntoRepresentationKinds) {
    const SelectionPasteboardFlavorInventory links(
        1, {{"public.url", Capability::url}, {"public.png", Capability::image}});
    EXPECT_EQ(links.capabilityLabels(), (std::vector{Capability::image, Capability::url}));
    EXPECT_TRUE(links.representationKinds().empty());

    const SelectionPasteboardFlavorInventory archive(
        std::nullopt,
        {{"com.apple.webarchive", Capability::webArchive}, {"public.rtfd", Capability::rtfd}});
    EXPECT_EQ(archive.representationKinds(), (std::vector{Kind::html, Kind::rtf}));
}

TEST(SelectionPasteboardFlavorInventoryTest, AKnownCountOfZeroIsNotEmpty) {
    EXPECT_TRUE(SelectionPasteboardFlavorInventory().isEmpty());
    EXPECT_FALSE(SelectionPasteboardFlavorInventory(0, {}).isEmpty());
}

TEST(SelectionCaptureMetadataTest, NormalisesKindsSpansCountAndInventory) {
    const SelectionCaptureMetadata metadata(
        -5, true, {Kind::rtf, Kind::plainText, Kind::rtf},
        {ProtectedSpan(ProtectedSpanKind::url, 10, 5), ProtectedSpan(ProtectedSpanKind::url, 10, 5),
         ProtectedSpan(ProtectedSpanKind::emailAddress, 0, 0),
         ProtectedSpan(ProtectedSpanKind::emailAddress, 2, 4)},
        SelectionPasteboardFlavorInventory(1, {{"public.html", Capability::html}}));

    EXPECT_EQ(metadata.plainTextCharacterCount, 0);
    // Distinct, in raw-value order, with the flag's kind and the inventory's kinds added.
    EXPECT_EQ(metadata.representationKinds, (std::vector{Kind::embeddedObjectPlaceholder,
                                                         Kind::html, Kind::plainText, Kind::rtf}));
    EXPECT_EQ(metadata.protectedSpans,
              (std::vector{ProtectedSpan(ProtectedSpanKind::emailAddress, 2, 4),
                           ProtectedSpan(ProtectedSpanKind::url, 10, 5)}));
    ASSERT_TRUE(metadata.pasteboardFlavorInventory);
    EXPECT_EQ(metadata.pasteboardFlavorInventory->itemCount, 1);
}

TEST(SelectionCaptureMetadataTest, DropsAnInventoryThatKnowsNothing) {
    const SelectionCaptureMetadata empty(3, false, {Kind::plainText}, {},
                                         SelectionPasteboardFlavorInventory());
    EXPECT_FALSE(empty.pasteboardFlavorInventory);

    const SelectionCaptureMetadata counted(3, false, {Kind::plainText}, {},
                                           SelectionPasteboardFlavorInventory(0, {}));
    EXPECT_TRUE(counted.pasteboardFlavorInventory);
}

TEST(RichSelectionCapturePolicyTest, PresetsCarryTheirModes) {
    EXPECT_EQ(RichSelectionCapturePolicy::metadataOnly,
              RichSelectionCapturePolicy{RichSelectionCaptureMode::metadataOnly});
    EXPECT_NE(RichSelectionCapturePolicy::metadataOnly, RichSelectionCapturePolicy::plainTextOnly);
    EXPECT_NE(RichSelectionCapturePolicy::richPayloadRead,
              RichSelectionCapturePolicy::plainTextOnly);
    EXPECT_EQ(rawValue(RichSelectionCapturePolicy::richPayloadRead.mode), "rich_payload_read");
}

} // namespace
} // namespace murla

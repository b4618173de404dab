/*
 * Exercises the value that describes one captured selection: its character count, the formats it
 * was offered in, the protected spans inside it and an optional pasteboard inventory. The same
 * normalisation is checked along three routes: the direct constructor, the factory that reads the
 * plain text itself, and JSON decoding. Formats flow in from several sources, namely the caller's
 * list, the embedded object flag and the inventory, and are merged into one sorted list. The
 * summary strings are compared in full, so a change of wording, order or separator shows up here.
 */
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Capability = SelectionPasteboardFlavorCapability;
using Kind = SelectionRepresentationKind;

// Every argument is deliberately untidy. The count of -5 is raised to 0, the repeated rtf and the
// repeated url span each collapse to one, and the email span of length 0 is dropped because it
// covers no text. The html kind is never listed by the caller; it arrives through the inventory's
// public.html flavour.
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
    // An ASSERT ends the test here if the inventory is absent, so the dereference below cannot
    // touch an empty optional.
    ASSERT_TRUE(metadata.pasteboardFlavorInventory);
    EXPECT_EQ(metadata.pasteboardFlavorInventory->itemCount, 1);
}

TEST(SelectionCaptureMetadataTest, DropsAnInventoryThatKnowsNothing) {
    // An inventory with neither an item count nor flavours carries no information, so the
    // constructor stores no inventory at all.
    const SelectionCaptureMetadata empty(3, false, {Kind::plainText}, {},
                                         SelectionPasteboardFlavorInventory());
    EXPECT_FALSE(empty.pasteboardFlavorInventory);

    // A count of 0 is a known fact, unlike a missing count, so this inventory is kept and the
    // summary reports it.
    const SelectionCaptureMetadata counted(3, false, {Kind::plainText}, {},
                                           SelectionPasteboardFlavorInventory(0, {}));
    EXPECT_TRUE(counted.pasteboardFlavorInventory);
    EXPECT_EQ(counted.summary(), "3 characters; formats: plain_text; pasteboard items: 0");
}

// Only the count and the embedded object flag are read from the text; the spans are handed in by
// the caller. Each case passes plain text as its sole kind, so the embedded object format in two
// of the summaries comes from the text.
TEST(SelectionCaptureMetadataTest, ReadsTheCapturedText) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t characters;
        bool embeddedObject;
        std::vector<ProtectedSpan> spans;
        std::string summary;
    };
    // Characters here are what a reader perceives, not bytes or code points. The decomposed case
    // is 6 bytes and 5 code points but 4 characters, because the accent joins the e, and the
    // flag's two code points (8 bytes) count as 1. The object literal is split before the b, since
    // b is a hex digit and would otherwise be swallowed by the escape.
    const std::vector<Case> cases{
        {"empty", "", 0, false, {}, "0 characters; formats: plain_text"},
        {"decomposed", "cafe\xCC\x81", 4, false, {}, "4 characters; formats: plain_text"},
        {"flag emoji",
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
         1,
         false,
         {},
         "1 characters; formats: plain_text"},
        {"object",
         "a\xEF\xBF\xBC"
         "b",
         3,
         true,
         {ProtectedSpan(ProtectedSpanKind::embeddedObjectPlaceholder, 1, 1)},
         "3 characters; formats: embedded_object_placeholder,plain_text; embedded object "
         "placeholder; protected spans: embedded_object_placeholder=1"},
        // A mark joined to the object still leaves an object in the text, though the joined
        // character is no longer a lone placeholder to protect.
        {"object with mark",
         "\xEF\xBF\xBC\xCC\x81",
         1,
         true,
         {},
         "1 characters; formats: embedded_object_placeholder,plain_text; embedded object "
         "placeholder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto metadata = SelectionCaptureMetadata::fromPlainText(
            c.text, c.spans, {Kind::plainText}, std::nullopt);
        EXPECT_EQ(metadata.plainTextCharacterCount, c.characters);
        EXPECT_EQ(metadata.containsEmbeddedObjectPlaceholder, c.embeddedObject);
        EXPECT_EQ(metadata.summary(), c.summary);
    }
}

TEST(SelectionCaptureMetadataTest, SummaryOfARichCapture) {
    const std::string text = "Write to ada@example.com about https://example.com/page soon!!";
    const auto inventory = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
        1, {"public.utf8-plain-text", "public.html", "public.rtf"});
    // Without an inventory the kinds follow from the flags alone. The html and rtf formats in the
    // summary below are therefore added later, when the inventory is merged into the metadata.
    const auto kinds =
        SelectionCaptureMetadata::representationKindsFor(true, true, false, std::nullopt);
    EXPECT_EQ(kinds, (std::vector{Kind::attributedText, Kind::plainText}));

    const auto metadata = SelectionCaptureMetadata::fromPlainText(
        text,
        {ProtectedSpan(ProtectedSpanKind::url, 31, 24),
         ProtectedSpan(ProtectedSpanKind::emailAddress, 9, 15)},
        kinds, inventory);
    // The text is plain ASCII, so its byte size of 62 equals its character count. The url span is
    // passed first, yet the summary lists email_address first.
    EXPECT_EQ(metadata.summary(),
              std::to_string(text.size()) +
                  " characters; formats: attributed_text,html,plain_text,rtf; protected spans: "
                  "email_address=1,url=1; pasteboard items: 1; pasteboard flavors: 3; pasteboard "
                  "capabilities: html,plain_text,rtf");

    // Links and images are capabilities without a matching representation kind, so they appear
    // under the pasteboard capabilities while the formats stay at plain_text.
    const auto linksOnly =
        SelectionPasteboardFlavorInventory::fromTypeIdentifiers(1, {"public.url", "public.png"});
    EXPECT_EQ(SelectionCaptureMetadata(2, false, {Kind::plainText}, {}, linksOnly).summary(),
              "2 characters; formats: plain_text; pasteboard items: 1; pasteboard flavors: 2; "
              "pasteboard capabilities: image,url");
    // The inventory is used as given, even when it knows nothing.
    EXPECT_EQ(
        SelectionCaptureMetadata::representationKindsFor(
            false, false, true,
            SelectionPasteboardFlavorInventory::fromTypeIdentifiers(std::nullopt, {"public.rtfd"})),
        (std::vector{Kind::embeddedObjectPlaceholder, Kind::rtf}));
}

TEST(SelectionCaptureMetadataTest, DecodingNormalisesAgain) {
    // Every key is optional, and an empty object decodes to the default value, whose summary has
    // no formats part because no kind is known.
    const auto empty = decodeJson<SelectionCaptureMetadata>("{}");
    EXPECT_EQ(empty, SelectionCaptureMetadata());
    EXPECT_EQ(empty.summary(), "0 characters");

    // The flag alone is enough to add its kind, even when the stored list is explicitly empty.
    EXPECT_EQ(decodeJson<SelectionCaptureMetadata>(
                  R"({"containsEmbeddedObjectPlaceholder":true,"representationKinds":[]})")
                  .representationKinds,
              (std::vector{Kind::embeddedObjectPlaceholder}));
    EXPECT_EQ(decodeJson<SelectionCaptureMetadata>(R"({"plainTextCharacterCount":-5})")
                  .plainTextCharacterCount,
              0);
    EXPECT_FALSE(
        decodeJson<SelectionCaptureMetadata>(R"({"pasteboardFlavorInventory":{"flavors":[]}})")
            .pasteboardFlavorInventory);
    // The flavour has no capability in the JSON. It is derived from the identifier as rtf, which
    // then reaches the metadata's own kinds.
    const auto withInventory = decodeJson<SelectionCaptureMetadata>(
        R"({"pasteboardFlavorInventory":{"itemCount":2,"flavors":[{"typeIdentifier":"public.rtf"}]}})");
    ASSERT_TRUE(withInventory.pasteboardFlavorInventory);
    EXPECT_EQ(withInventory.representationKinds, (std::vector{Kind::rtf}));
    const auto spans = decodeJson<SelectionCaptureMetadata>(
        R"({"protectedSpans":[{"kind":"url","location":10,"length":5},{"kind":"url","location":10,"length":5},{"kind":"email_address","location":0,"length":0}]})");
    EXPECT_EQ(spans.protectedSpans, (std::vector{ProtectedSpan(ProtectedSpanKind::url, 10, 5)}));

    // Missing keys are accepted, but a present key must have the right shape: a quoted number, an
    // unknown kind, a 1 in place of a boolean, a span without length and a list in place of an
    // inventory object are all refused.
    for (const char* broken :
         {R"({"plainTextCharacterCount":"5"})", R"({"representationKinds":["html","markdown"]})",
          R"({"containsEmbeddedObjectPlaceholder":1})",
          R"({"protectedSpans":[{"kind":"url","location":1}]})",
          R"({"pasteboardFlavorInventory":[]})"}) {
        EXPECT_THROW(decodeJson<SelectionCaptureMetadata>(broken), DecodingError) << broken;
    }
}

// The inventory adds html to the kinds before encoding, and decoding merges it in again. Equality
// therefore also shows that normalising twice changes nothing.
TEST(SelectionCaptureMetadataTest, RoundTripsThroughJson) {
    const auto metadata = SelectionCaptureMetadata::fromPlainText(
        "see https://example.com", {ProtectedSpan(ProtectedSpanKind::url, 4, 19)},
        {Kind::plainText, Kind::attributedText},
        SelectionPasteboardFlavorInventory::fromTypeIdentifiers(1, {"public.html"}));
    const auto json = toJson(metadata);
    EXPECT_EQ(decodeJson<SelectionCaptureMetadata>(encodeJson(json)), metadata);

    // The keys are collected in iteration order, so the comparison fixes the order in which they
    // are written, which is not alphabetical.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "plainTextCharacterCount", "containsEmbeddedObjectPlaceholder",
                        "representationKinds", "protectedSpans", "pasteboardFlavorInventory"}));
    // An absent inventory is left out of the object instead of being written as null.
    EXPECT_FALSE(toJson(SelectionCaptureMetadata()).contains("pasteboardFlavorInventory"));
}

} // namespace
} // namespace murla

/*
 * Follows pasteboard type names from raw text to a classified inventory. Identifiers are first
 * normalised, then classified into a capability, then gathered into a sorted list with one flavour
 * per identifier, from which capability labels, representation kinds and a summary are derived.
 * JSON decoding is covered at two levels: a single flavour is strict, while an inventory skips or
 * replaces what it cannot use. The last tests put a mapping from MIME types and clipboard targets
 * in front of that path, so that its output can be fed to the same inventory.
 */
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "base/Json.hpp"
#include "core/capture/PasteboardMimeTypes.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Capability = SelectionPasteboardFlavorCapability;
using Kind = SelectionRepresentationKind;

// Normalising lowers the case, trims both ends and turns each inner run of blanks, tabs included,
// into one space. Input that is blank or empty yields no value instead of an empty string, which
// lets callers discard it.
TEST(SelectionPasteboardFlavorTest, NormalisesIdentifiers) {
    EXPECT_EQ(
        SelectionPasteboardFlavor::normalizedTypeIdentifier("  Apple   HTML\tpasteboard  type "),
        "apple html pasteboard type");
    EXPECT_EQ(SelectionPasteboardFlavor::normalizedTypeIdentifier(" public.utf8-plain-text\n"),
              "public.utf8-plain-text");
    EXPECT_EQ(SelectionPasteboardFlavor::normalizedTypeIdentifier("Public.HTML"), "public.html");
    EXPECT_FALSE(SelectionPasteboardFlavor::normalizedTypeIdentifier(" \t\n"));
    EXPECT_FALSE(SelectionPasteboardFlavor::normalizedTypeIdentifier(""));
}

// The order of the rules decides when several could match: com.example.editor.rtf contains rtf but
// is private by its prefix, whereas org.example.rtf has no such prefix and falls through to the
// substring rule. The unknown cases show where loose matching stops; public.url-name, for
// instance, does not count as a url.
TEST(SelectionPasteboardFlavorTest, ClassifiesInRuleOrder) {
    const std::vector<std::pair<std::string, Capability>> cases{
        {"public.utf8-plain-text", Capability::plainText},
        {"nsstringpboardtype", Capability::plainText},
        {"com.apple.traditional-mac-plain-text", Capability::plainText},
        {"apple html pasteboard type", Capability::html},
        {"next rtfd pasteboard type", Capability::rtfd},
        {"com.apple.flat-rtfd", Capability::rtfd},
        {"com.apple.cocoa.pasteboard.attributed-string", Capability::attributedText},
        {"com.apple.webarchive", Capability::webArchive},
        {"nsurlpboardtype", Capability::url},
        {"public.file-url", Capability::fileURL},
        {"public.heic", Capability::image},
        {"com.adobe.pdf", Capability::pdf},
        // Vendor prefixes win over every substring rule.
        {"com.example.editor.rtf", Capability::appPrivate},
        {"com.example.private", Capability::appPrivate},
        {"dyn.example", Capability::appPrivate},
        {"org.example.rtf", Capability::rtf},
        {"x-rtfd", Capability::rtfd}, // "rtfd" is tried before "rtf"
        {"text/html", Capability::html},
        {"org.example.attributed", Capability::attributedText},
        {"public.utf8-tab-separated-values-text", Capability::unknown},
        {"public.url-name", Capability::unknown},
        {"public.jpeg-2000", Capability::unknown},
        // No normalisation of its own: the exact match and the lower-case substring both miss.
        {"Public.HTML", Capability::unknown},
    };
    // The identifiers go in exactly as written, because normalising is left to the caller of
    // classify. Streaming the identifier names the failing row.
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(SelectionPasteboardFlavor::classify(identifier), expected) << identifier;
    }
}

// A capability supplied by the caller normally beats the derived one, which is why public.html can
// be labelled an image. The exception is an identifier that classifies as private: it stays
// private whatever is supplied.
TEST(SelectionPasteboardFlavorTest, AGivenCapabilityNeverUnmasksAPrivateFlavour) {
    EXPECT_EQ(SelectionPasteboardFlavor::make("com.example.private", Capability::html)->capability,
              Capability::appPrivate);
    EXPECT_EQ(SelectionPasteboardFlavor::make("public.html", Capability::image)->capability,
              Capability::image);
    // The leading blank and the capitals are removed before classification; otherwise the exact
    // name nsstringpboardtype would not match.
    EXPECT_EQ(SelectionPasteboardFlavor::make(" NSStringPboardType")->capability,
              Capability::plainText);
    EXPECT_FALSE(SelectionPasteboardFlavor::make("   "));
}

// Flavours are ordered by identifier and then by capability before duplicates are removed, so the
// survivor does not depend on input order: the rtf variant of public.html is given first here and
// still loses. The negative count is raised to 0.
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
    // The private flavour has a capability label but no representation kind, so three labels
    // become two kinds.
    EXPECT_EQ(inventory.representationKinds(), (std::vector{Kind::html, Kind::rtf}));
}

// Duplicates are recognised after normalising. The first three names all become public.html and
// the blank one is dropped, so five inputs leave two flavours.
TEST(SelectionPasteboardFlavorInventoryTest, BuildsFromRawIdentifiers) {
    const auto inventory = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
        1, {"public.html", "PUBLIC.HTML", "public.html ", "  ", "public.utf8-plain-text"});
    EXPECT_EQ(inventory.flavors, (std::vector<SelectionPasteboardFlavor>{
                                     {"public.html", Capability::html},
                                     {"public.utf8-plain-text", Capability::plainText}}));

    // With the only identifier blank and no count given, nothing is known, and the summary is an
    // empty string.
    const auto blank = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(std::nullopt, {" "});
    EXPECT_TRUE(blank.isEmpty());
    EXPECT_EQ(blank.summary(), "");
}

TEST(SelectionPasteboardFlavorInventoryTest, MapsCapabilitiesOntoRepresentationKinds) {
    // The flavours are given as url, then image; the labels come back sorted the other way round.
    // Neither has a representation kind.
    const SelectionPasteboardFlavorInventory links(
        1, {{"public.url", Capability::url}, {"public.png", Capability::image}});
    EXPECT_EQ(links.capabilityLabels(), (std::vector{Capability::image, Capability::url}));
    EXPECT_TRUE(links.representationKinds().empty());

    // Two capabilities map onto a broader kind: a web archive counts as html and rtfd counts as
    // rtf.
    const SelectionPasteboardFlavorInventory archive(
        std::nullopt,
        {{"com.apple.webarchive", Capability::webArchive}, {"public.rtfd", Capability::rtfd}});
    EXPECT_EQ(archive.representationKinds(), (std::vector{Kind::html, Kind::rtf}));

    // The same holds for capabilities derived from the identifiers: private, image and url yield
    // three labels and no kind at all.
    const auto mixed = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
        std::nullopt, {"public.url", "public.png", "com.example.x"});
    EXPECT_EQ(mixed.capabilityLabels(),
              (std::vector{Capability::appPrivate, Capability::image, Capability::url}));
    EXPECT_TRUE(mixed.representationKinds().empty());
}

// An inventory is empty only when the count is missing and there are no flavours, so a count of 0
// makes it non-empty. The summary leaves out the flavour and capability parts when there are no
// flavours to report.
TEST(SelectionPasteboardFlavorInventoryTest, SummaryCountsWhatIsKnown) {
    EXPECT_TRUE(SelectionPasteboardFlavorInventory().isEmpty());
    EXPECT_FALSE(SelectionPasteboardFlavorInventory(0, {}).isEmpty());
    EXPECT_EQ(SelectionPasteboardFlavorInventory(0, {}).summary(), "pasteboard items: 0");
    EXPECT_EQ(SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
                  1, {"public.utf8-plain-text", "public.html", "public.rtf"})
                  .summary(),
              "pasteboard items: 1; pasteboard flavors: 3; pasteboard capabilities: "
              "html,plain_text,rtf");
}

// One bad entry must not cost the whole inventory. The count "two" is treated as missing, the
// blank identifier and the bare 7 are skipped, and the unknown capability "fancy" is replaced by
// the one derived from public.rtf.
TEST(SelectionPasteboardFlavorInventoryTest, DecodesLeniently) {
    const auto inventory = decodeJson<SelectionPasteboardFlavorInventory>(
        R"({"itemCount":"two","flavors":[{"typeIdentifier":"  "},{"typeIdentifier":"public.rtf","capability":"fancy"},7]})");
    EXPECT_FALSE(inventory.itemCount);
    EXPECT_EQ(inventory.flavors,
              (std::vector<SelectionPasteboardFlavor>{{"public.rtf", Capability::rtf}}));

    // A flavours value that is not a list is read as no flavours. Leniency ends at the outermost
    // value, which must be an object, as the last check shows.
    const auto notAList = decodeJson<SelectionPasteboardFlavorInventory>(R"({"flavors":5})");
    EXPECT_TRUE(notAList.isEmpty());
    EXPECT_EQ(decodeJson<SelectionPasteboardFlavorInventory>(R"({"itemCount":-4})").itemCount, 0);
    EXPECT_THROW(decodeJson<SelectionPasteboardFlavorInventory>("[]"), DecodingError);
}

TEST(SelectionPasteboardFlavorInventoryTest, FlavourCodingIsStrictAboutTheIdentifier) {
    // The exception is caught by hand because EXPECT_THROW checks only its type, while the path
    // and the message matter here too. FAIL reports the case where nothing was thrown.
    try {
        decodeJson<SelectionPasteboardFlavor>(R"({"capability":"html"})");
        FAIL() << "a flavour without identifier decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path(), "typeIdentifier");
        EXPECT_EQ(error.problem(), "Selection pasteboard flavor type identifier cannot be empty.");
    }
    // Wrong JSON types are errors for a flavour decoded on its own, both for the identifier and
    // for the capability.
    EXPECT_THROW(decodeJson<SelectionPasteboardFlavor>(R"({"typeIdentifier":3})"), DecodingError);
    EXPECT_THROW(
        decodeJson<SelectionPasteboardFlavor>(R"({"typeIdentifier":"public.rtf","capability":1})"),
        DecodingError);
    // Decoding applies the same private rule as make, so stored JSON cannot relabel a private
    // identifier as html.
    EXPECT_EQ(decodeJson<SelectionPasteboardFlavor>(
                  R"({"typeIdentifier":"com.example.x","capability":"html"})")
                  .capability,
              Capability::appPrivate);

    const auto inventory = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
        2, {"public.html", "com.example.x"});
    // The exact text fixes the key order and the capability spelling. The private flavour comes
    // first although it was passed second, because the inventory sorts by identifier.
    const std::string encoded = encodeJson(toJson(inventory));
    EXPECT_EQ(
        encoded,
        R"({"itemCount":2,"flavors":[{"typeIdentifier":"com.example.x","capability":"app_private"},{"typeIdentifier":"public.html","capability":"html"}]})");
    EXPECT_EQ(decodeJson<SelectionPasteboardFlavorInventory>(encoded), inventory);
    // A missing count is omitted, whereas the flavour list is written even when it is empty.
    EXPECT_EQ(encodeJson(toJson(SelectionPasteboardFlavorInventory())), R"({"flavors":[]})");
}

// Matching ignores letter case and any parameters after a semicolon, so "Text/HTML; charset=utf-8"
// is found as text/html. The private results are the lower-cased target behind a "dyn." prefix, a
// prefix that classify reports as private. No value means the target is to be left out of the
// inventory.
TEST(PasteboardMimeTypesTest, MapsClipboardTargetsOntoTypeIdentifiers) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"text/plain;charset=utf-8", "public.utf8-plain-text"},
        {"text/plain", "public.utf8-plain-text"},
        {"UTF8_STRING", "public.utf8-plain-text"},
        {"STRING", "public.utf8-plain-text"},
        {"TEXT", "public.utf8-plain-text"},
        {"text/html", "public.html"},
        {"Text/HTML; charset=utf-8", "public.html"},
        {"application/x-qt-richtext", "public.html"},
        {"text/rtf", "public.rtf"},
        {"application/rtf", "public.rtf"},
        {"image/png", "public.png"},
        {"image/jpeg", "public.jpeg"},
        {"image/bmp", "public.image"},
        {"application/pdf", "com.adobe.pdf"},
        {"text/uri-list", "public.url"},
        {"x-special/gnome-copied-files", "public.file-url"},
        // Formats of one application stay private to it.
        {"application/x-openoffice-embed-source-xml",
         "dyn.application/x-openoffice-embed-source-xml"},
        {"application/vnd.oasis.opendocument.text", "dyn.application/vnd.oasis.opendocument.text"},
        {"chromium/x-web-custom-data", "dyn.chromium/x-web-custom-data"},
        {"text/_moz_htmlcontext", "dyn.text/_moz_htmlcontext"},
        {"GTK_TEXT_BUFFER_CONTENTS", "dyn.gtk_text_buffer_contents"},
        // Standard types without a meaning here pass through.
        {"text/csv", "text/csv"},
        // The transfer protocol's own targets are no format.
        {"TARGETS", std::nullopt},
        {"TIMESTAMP", std::nullopt},
        {"MULTIPLE", std::nullopt},
        {"SAVE_TARGETS", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& [target, expected] : cases) {
        EXPECT_EQ(typeIdentifierForMimeType(target), expected) << target;
    }
}

TEST(PasteboardMimeTypesTest, ATypicalRichTextCopyInventories) {
    // What a GTK rich text editor offers for one copied selection.
    const auto identifiers = typeIdentifiersForMimeTypes(
        {"TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS",
         "application/x-gtk-text-buffer-rich-text", "text/html", "UTF8_STRING", "COMPOUND_TEXT",
         "TEXT", "STRING", "text/plain;charset=utf-8", "text/plain"});
    // Twelve targets shrink to three flavours. The four protocol targets vanish, the rich text
    // buffer becomes a private dyn. name, text/html becomes public.html, and the various plain
    // text names share public.utf8-plain-text. COMPOUND_TEXT adds no fourth flavour.
    const auto inventory = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(1, identifiers);
    EXPECT_EQ(inventory.flavors.size(), 3u);
    EXPECT_EQ(inventory.capabilityLabels(),
              (std::vector{Capability::appPrivate, Capability::html, Capability::plainText}));
    // The private rich text format contributes no kind, so only html and plain text remain as
    // representations.
    EXPECT_EQ(inventory.representationKinds(), (std::vector{Kind::html, Kind::plainText}));
}

} // namespace
} // namespace murla

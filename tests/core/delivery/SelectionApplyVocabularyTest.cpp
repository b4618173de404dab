/*
 * Fixes the words and rules shared by the code that captures a selection and writes one back.
 * Failure reasons must survive a trip through JSON as their codes; capture sources compare by
 * origin and by pasteboard; the flavor reader turns pasteboard types into an inventory or refuses.
 * The replacement policy then sorts applications into those that are pasted into first and those
 * that take an accessibility write, by application id and, where the id is not enough, by the
 * surface that has the focus.
 */
#include "core/delivery/SelectionApplyVocabulary.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/SelectionPasteboardFlavorReader.hpp"
#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include "base/Json.hpp"
#include "platform/InMemoryPasteboard.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

TEST(SelectionApplyVocabulary, FailureReasonsTravelAsTheirDiagnosticCodes) {
    const auto cases = allCases<SelectionApplyFailureReason>();
    // The count, together with the first and last codes, pins the list, so adding a reason or
    // moving either end fails here and the codes get looked at again.
    ASSERT_EQ(cases.size(), 22U);
    EXPECT_EQ(rawValue(cases.front()), "accessibility_unavailable");
    EXPECT_EQ(rawValue(SelectionApplyFailureReason::selectionRestoreFailed),
              "selection_restore_failed");
    EXPECT_EQ(rawValue(SelectionApplyFailureReason::pasteResultUnverified),
              "paste_result_unverified");
    EXPECT_EQ(rawValue(cases.back()), "change_crosses_formatting");
    for (const auto reason : cases) {
        // The loop covers each reason, so two reasons sharing one code would fail: the code would
        // read back as only one of them.
        const OrderedJson encoded = jsonEnum(reason);
        EXPECT_EQ(JsonReader(encoded).asEnum<SelectionApplyFailureReason>(), reason);
    }
    // Codes are matched with their exact letter case.
    EXPECT_EQ(parseEnum<SelectionApplyFailureReason>("Target_Unavailable"), std::nullopt);
    EXPECT_EQ(rawValue(PasteShortcutVerificationFailure::conflicting), "conflicting");
}

TEST(SelectionCaptureOptions, SourcesAreEqualByProvenanceAndPasteboardIdentity) {
    using Source = SelectionPasteboardFlavorSource;
    using P = SelectionPasteboardFlavorSourceProvenance;
    // A default-constructed source stands for no flavors, which is what plain-text capture
    // carries.
    EXPECT_EQ(SelectionCaptureOptions::plainTextOnly(),
              (SelectionCaptureOptions{RichSelectionCapturePolicy::plainTextOnly, Source{}}));
    const std::vector<std::vector<std::string>> ids{{"public.html"}};
    // Equal types with different provenance are different sources; otherwise test input could pass
    // for a real export.
    EXPECT_NE((Source{Source::ItemTypeIdentifiers{ids, P::syntheticTestInput}}),
              (Source{Source::ItemTypeIdentifiers{ids, P::focusedSelectionExport}}));

    // Both pasteboards hold the same string, so contents alone cannot tell them apart. Sources are
    // equal only when they point to the same pasteboard object.
    auto one = std::make_shared<InMemoryPasteboard>();
    auto other = std::make_shared<InMemoryPasteboard>();
    one->setString("same");
    other->setString("same");
    EXPECT_EQ((Source{Source::FromPasteboard{one, P::focusedSelectionExport}}),
              (Source{Source::FromPasteboard{one, P::focusedSelectionExport}}));
    EXPECT_NE((Source{Source::FromPasteboard{one, P::focusedSelectionExport}}),
              (Source{Source::FromPasteboard{other, P::focusedSelectionExport}}));
    EXPECT_EQ(rawValue(P::existingGeneralClipboard), "existing_general_clipboard");
}

TEST(SelectionPasteboardFlavorReader, ReadsEveryItemsTypesAndRefusesAnEmptyInventory) {
    InMemoryPasteboard pasteboard;
    EXPECT_TRUE(SelectionPasteboardFlavorReader::itemTypeIdentifiers(pasteboard).empty());
    EXPECT_EQ(SelectionPasteboardFlavorReader::inventory({}), std::nullopt);
    // Refused as well: one item has only blank types and the other has none, so no flavor is left
    // to list.
    EXPECT_EQ(SelectionPasteboardFlavorReader::inventory({{" ", ""}, {}}), std::nullopt);

    pasteboard.writeItems({PasteboardItem{{{"text/html", "<b>x</b>"}, {"text/plain", "x"}}},
                           PasteboardItem{{{"image/png", "png"}}}});
    const auto ids = SelectionPasteboardFlavorReader::itemTypeIdentifiers(pasteboard);
    // Items and the types within them keep the order in which they were written.
    EXPECT_EQ(ids,
              (std::vector<std::vector<std::string>>{{"text/html", "text/plain"}, {"image/png"}}));
    const auto inventory = SelectionPasteboardFlavorReader::inventory(ids);
    ASSERT_TRUE(inventory);
    // Items and flavors are counted separately: two types on the first item and one on the second
    // give 2 and 3.
    EXPECT_EQ(inventory->itemCount, 2);
    EXPECT_EQ(inventory->flavors.size(), 3U);
    // The same types as the other desktop names them classify alike.
    EXPECT_EQ(
        SelectionPasteboardFlavorReader::inventory({{" Public.HTML "}})->flavors.front().capability,
        SelectionPasteboardFlavorCapability::html);
}

TEST(SelectionValueReplacementTargetPolicy, BrowsersMailAndSlackPasteFirstOnBothDesktops) {
    // Letter case is ignored here, unlike in the export allow list: COM.GOOGLE.CHROME and
    // Firefox-esr both match.
    for (const char* id :
         {"com.google.chrome", "COM.GOOGLE.CHROME", "com.tinyspeck.slackmacgap", "google-chrome",
          "chromium", "Brave-Browser", "microsoft-edge", "vivaldi-stable", "opera", "slack",
          "com.slack.Slack", "org.mozilla.firefox", "firefox", "Firefox-esr", "thunderbird",
          "thunderbird-default", "org.mozilla.Thunderbird"}) {
        EXPECT_TRUE(SelectionValueReplacementTargetPolicy::isPasteFirst(id)) << id;
    }
    // Exact ids only: a name that merely contains an engine's is not that engine.
    for (const char* id : {"", "org.gnome.TextEditor", "mousepad", "chrome", "firefox-devtools",
                           "org.mozilla", "libreoffice-calc", "org.kde.kate"}) {
        EXPECT_FALSE(SelectionValueReplacementTargetPolicy::isPasteFirst(id)) << id;
    }
    // Electron applications other than Slack keep the accessibility write.
    EXPECT_FALSE(SelectionValueReplacementTargetPolicy::isPasteFirst("discord"));
    EXPECT_TRUE(SelectionValueReplacementTargetPolicy::isTerminal("org.gnome.Terminal"));
    EXPECT_TRUE(SelectionValueReplacementTargetPolicy::isTerminal("xterm"));
    EXPECT_FALSE(SelectionValueReplacementTargetPolicy::isTerminal("mousepad"));
}

// Inside an application that takes the write, the surfaces where a write shows but is not
// kept: by toolkit and role path, the office process's name beside them. The role path, a round
// trip into the application per role, is worth reading only inside the office process, and never
// is skipped where it would paste first.
TEST(SelectionValueReplacementTargetPolicy, CalcsCellEditorPastesFirstAndWritersParagraphWrites) {
    using Path = std::vector<std::string>;
    // Role paths run from the focused element outwards to the frame. Here the spreadsheet stands
    // two steps above the paragraph, with one panel between them.
    const Path calcEditor{"paragraph",   "panel", "document spreadsheet",
                          "scroll pane", "panel", "root pane",
                          "panel",       "panel", "frame"};
    const Path writerParagraph{"paragraph", "document text", "scroll pane", "panel",
                               "root pane", "panel",         "panel",       "frame"};
    const struct {
        const char* name;
        AccessibleSurface surface;
        bool pastesFirst;
        // The expected answer when only toolkit and application are known. It must be true in
        // every row that pastes first, or the role path would never be fetched for that surface.
        bool rolesRead;
    } cases[] = {
        {"Calc's cell editor, GTK 3 plugin", {"gtk", "soffice", calcEditor}, true, true},
        {"Calc's cell editor, GTK 4 plugin", {"GTK", "soffice", calcEditor}, true, true},
        {"Calc's cell editor, Qt plugin", {"Qt", "soffice", calcEditor}, true, true},
        {"the document right above the paragraph",
         {"gtk", "soffice", {"paragraph", "document spreadsheet", "frame"}},
         true,
         true},
        {"Writer's paragraph, same process", {"gtk", "soffice", writerParagraph}, false, true},
        {"a spreadsheet far above a paragraph (a note, a drawing)",
         {"gtk", "soffice", {"paragraph", "panel", "panel", "document spreadsheet", "frame"}},
         false,
         true},
        {"the selected cell itself",
         {"gtk", "soffice", {"table cell", "table", "document spreadsheet", "frame"}},
         false,
         true},
        {"a spreadsheet paragraph of another application",
         {"gtk", "gnumeric", calcEditor},
         false,
         false},
        {"an unknown toolkit", {"", "soffice", calcEditor}, false, false},
        {"gedit's text", {"gtk", "gedit", {"text", "scroll pane", "panel", "frame"}}, false, false},
        {"a Qt text edit", {"Qt", "kate", {"text", "filler", "frame"}}, false, false},
        {"no role path", {"gtk", "soffice", {}}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectionValueReplacementTargetPolicy::isPasteFirst(c.surface), c.pastesFirst)
            << c.name;
        // The same surface with its path left empty, which is what a caller knows before it asks
        // the application for roles.
        const AccessibleSurface application{c.surface.toolkit, c.surface.application, {}};
        EXPECT_EQ(SelectionValueReplacementTargetPolicy::mayPasteFirstBySurface(application),
                  c.rolesRead)
            << c.name;
    }
}

TEST(SelectionValueReplacementTargetPolicy, LinuxIdsJoinTheirEngineFamily) {
    using F = ApplicationFamily;
    // An id outside the known families gives no value instead of a default family. Family and
    // paste-first are separate answers: Slack and Discord are both electron, yet only Slack's ids
    // are pasted into first.
    const std::pair<const char*, std::optional<F>> cases[] = {
        {"firefox", F::gecko},
        {"org.mozilla.Thunderbird", F::gecko},
        {"thunderbird-default", F::gecko},
        {"google-chrome", F::chromium},
        {"com.google.chrome", F::chromium},
        {"slack", F::electron},
        {"com.discordapp.Discord", F::electron},
        {"org.gnome.Epiphany", F::webKit},
        {"code", F::codeEditor},
        {"libreoffice-calc", std::nullopt},
        {"org.kde.kate", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, family] : cases) {
        EXPECT_EQ(SelectionValueReplacementTargetPolicy::family(id), family) << id;
    }
}

} // namespace

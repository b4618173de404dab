#include "app/delivery/SelectionReader.hpp"

#include "DeliveryFixtures.hpp"
#include "platform/InMemoryPasteboard.hpp"

#include <gtest/gtest.h>

using namespace murla;
using namespace murla::test;

namespace {

class SelectionReaderTest : public ::testing::Test {
protected:
    SelectionReader::CapturedSelection
    read(const std::optional<RunningApplication>& application,
         const SelectionCaptureOptions& options = SelectionCaptureOptions::plainTextOnly()) {
        return SelectionReader::readSelection(environment(), application, options);
    }

    SelectionReader::Environment environment() {
        return {desktop.accessibility,
                [this](Accessibility&, const AccessibleElement& element,
                       std::optional<pid_t> pid) -> std::optional<RewritePreviewSelectionAnchor> {
                    anchorRequests.emplace_back(element, pid);
                    return RewritePreviewSelectionAnchor{{PanelRect{1, 2, 3, 4}}, {}, {}};
                },
                "6.1.0"};
    }

    SelectionReaderError::Case failure(const std::optional<RunningApplication>& application) {
        try {
            read(application);
        } catch (const SelectionReaderError& error) {
            return error.errorCase();
        }
        ADD_FAILURE() << "the read succeeded";
        return SelectionReaderError::Case::accessibilityNotTrusted;
    }

    FakeDesktop desktop;
    std::vector<std::pair<AccessibleElement, std::optional<pid_t>>> anchorRequests;
};

TEST_F(SelectionReaderTest, ACapturedSelectionCarriesEverythingTheApplyNeeds) {
    desktop.state(desktop.field).text = "  hello brave world";
    desktop.state(desktop.field).selection = UTF16TextRange(0, 13);
    desktop.state(desktop.field).parameterizedNames = {"AXStringForRange", "AXBoundsForRange"};
    auto editor = desktop.editor;
    editor.launchTime =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'250));

    const auto captured = read(editor);
    EXPECT_EQ(captured.text, "  hello brave") << "leading blanks are kept";
    ASSERT_TRUE(captured.applyContext);
    EXPECT_EQ(*captured.applyContext,
              (SelectionApplyContext{kEditorPid, desktop.field, UTF16TextRange(0, 13),
                                     "  hello brave", SelectionApplyMode::restorableSelection}));
    EXPECT_EQ(captured.integrationSupportLevel, IntegrationSupportLevel::plainText);
    EXPECT_EQ(captured.integrationCaptureStrategy, CaptureStrategyID::publicAXRange);
    EXPECT_EQ(captured.integrationMutationStrategies,
              (std::vector<MutationStrategyID>{MutationStrategyID::selectedTextAttribute,
                                               MutationStrategyID::verifiedRecopyPaste,
                                               MutationStrategyID::copyOnly}));
    EXPECT_EQ(captured.integrationAnchor.value,
              decltype(captured.integrationAnchor.value)(
                  SelectionAnchor::PublicRange{UTF16TextRange(0, 13)}));

    const auto& capability = captured.integrationCapability;
    EXPECT_TRUE(capability.readableAttributes.contains(Text("AXValue")));
    EXPECT_EQ(capability.settableAttributes, TextSet{Text("AXSelectedText")});
    EXPECT_TRUE(capability.supportsPlainText);
    EXPECT_FALSE(capability.supportsAttributedText);
    EXPECT_TRUE(capability.supportsGeometry);
    EXPECT_TRUE(capability.supportsSelectionRestore);
    EXPECT_FALSE(capability.supportsObservers);
    EXPECT_TRUE(capability.actions.empty());
    EXPECT_EQ(capability.captureStrategies,
              std::vector<CaptureStrategyID>{CaptureStrategyID::publicAXRange});

    const auto& process = captured.integrationTarget.process;
    EXPECT_EQ(process.processID, kEditorPid);
    EXPECT_EQ(process.bundleIdentifier, Text("org.example.Editor"));
    EXPECT_EQ(process.appVersion, Text("unknown"));
    EXPECT_EQ(process.operatingSystemVersion, Text("6.1.0"));
    EXPECT_EQ(process.launchToken, Text("1700000000.25"));
    EXPECT_EQ(captured.integrationTarget.surface.role, Text("AXTextField"));
    EXPECT_EQ(captured.integrationTarget.surface.surfaceCategory, Text("text_field"));
    EXPECT_EQ(captured.integrationTarget.focusedWindowToken, Text("pid-42-window"));
    EXPECT_EQ(captured.integrationTarget.focusedElementToken, Text("pid-42-AXTextField-none"));

    EXPECT_EQ(captured.metadata.plainTextCharacterCount, 13);
    EXPECT_EQ(captured.metadata.representationKinds,
              std::vector<SelectionRepresentationKind>{SelectionRepresentationKind::plainText});
    EXPECT_EQ(captured.metadata.pasteboardFlavorInventory, std::nullopt);
    EXPECT_EQ(captured.integrationDocument, RichSelectionDocument::plainText("  hello brave"));
    ASSERT_TRUE(captured.rewritePreviewAnchor);
    ASSERT_EQ(anchorRequests.size(), 1U);
    EXPECT_EQ(anchorRequests[0].first, desktop.field);
    EXPECT_EQ(anchorRequests[0].second, kEditorPid);
    // Nothing was written to the target.
    EXPECT_TRUE(desktop.accessibility.calls().empty());
}

TEST_F(SelectionReaderTest, OnlyThreeFailuresLeaveTheReader) {
    desktop.state(desktop.field).text = " \n\t ";
    desktop.state(desktop.field).selection = UTF16TextRange(0, 4);
    EXPECT_EQ(failure(desktop.editor), SelectionReaderError::Case::noSelectedText);
    desktop.state(desktop.field).selection = UTF16TextRange(1, 0);
    EXPECT_EQ(failure(desktop.editor), SelectionReaderError::Case::noSelectedText);
    desktop.accessibility.setSystemFocus(std::nullopt);
    EXPECT_EQ(failure(desktop.editor), SelectionReaderError::Case::noFocusedElement);
    desktop.accessibility.setTrusted(false);
    EXPECT_EQ(failure(desktop.editor), SelectionReaderError::Case::accessibilityNotTrusted);

    EXPECT_EQ(SelectionReaderError(SelectionReaderError::Case::noSelectedText).userMessage(),
              "Select text first, then invoke Murla.");
    EXPECT_STREQ(SelectionReaderError(SelectionReaderError::Case::noFocusedElement).what(),
                 "No focused text element was found.");
    EXPECT_EQ(
        SelectionReaderError(SelectionReaderError::Case::accessibilityNotTrusted).userMessage(),
        "Accessibility permission is required to inspect the focused selection.");
}

// Words the application holds as objects (a browser's paragraphs and links), a label it draws
// in front of a list item, or nothing but object characters: the selection cannot be read whole,
// and nothing of it goes on. An image's object character is read as it stands.
TEST_F(SelectionReaderTest, ASelectionWhoseWordsAreNotItsCharactersIsUnreadable) {
    const std::string object = "\xEF\xBF\xBC";
    auto& state = desktop.state(desktop.field);
    struct Case {
        const char* name;
        std::string text;
        UTF16TextRange selection;
        std::optional<AccessibleTextStructure> structure;
        bool unreadable;
    };
    AccessibleTextStructure paragraphs;
    paragraphs.objects = {{0, true}, {1, true}};
    AccessibleTextStructure link;
    link.objects = {{8, true}};
    AccessibleTextStructure image;
    image.objects = {{8, false}};
    AccessibleTextStructure continues;
    continues.selectionContinuesOutside = true;
    const std::vector<Case> cases{
        {"two paragraphs of a browser's document", object + object, {0, 2}, paragraphs, true},
        {"object characters alone, nothing known of them",
         object + " " + object,
         {0, 3},
         std::nullopt,
         true},
        {"a link held as an object", "teh cat " + object + " sat", {0, 13}, link, true},
        {"an image beside the words", "teh cat " + object + " sat", {0, 13}, image, false},
        // A word processor's list item, the selection coming from the paragraph before: its
        // label reads as text.
        {"a selection going on into the paragraph before",
         "\xE2\x80\xA2 teh item",
         {0, 10},
         continues,
         true},
        {"a selection that only ends in this paragraph", "teh one", {0, 0}, continues, true},
        {"a selection of this paragraph alone",
         "teh one",
         {0, 7},
         AccessibleTextStructure{},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.text = c.text;
        state.selection = c.selection;
        state.structure = c.structure;
        if (c.unreadable) {
            EXPECT_EQ(failure(desktop.editor), SelectionReaderError::Case::selectionUnreadable);
        } else {
            EXPECT_NO_THROW(read(desktop.editor));
        }
    }
    EXPECT_EQ(SelectionReaderError(SelectionReaderError::Case::selectionUnreadable).userMessage(),
              "The selection could not be read whole in this application. Select words within "
              "one paragraph, or copy them into a plain text field.");
}

TEST_F(SelectionReaderTest, AnUnusableRangeLeavesACopyOnlyCapture) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> arrange;
    };
    const Case cases[] = {
        {"range unreadable",
         [](FakeDesktop& d) { d.accessibility.fail("rangeAttribute:AXSelectedTextRange"); }},
        {"length 0 beside selected text",
         [](FakeDesktop& d) {
             auto& state = d.state(d.field);
             state.text.reset();
             state.strings["AXSelectedText"] = "brave";
             state.selection = UTF16TextRange(6, 0);
         }},
        {"negative location",
         [](FakeDesktop& d) {
             auto& state = d.state(d.field);
             state.text.reset();
             state.strings["AXSelectedText"] = "brave";
             state.selection = UTF16TextRange(-1, 5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop fresh;
        c.arrange(fresh);
        const auto captured =
            SelectionReader::readSelection({fresh.accessibility, nullptr, "6.1.0"}, fresh.editor,
                                           SelectionCaptureOptions::plainTextOnly());
        EXPECT_EQ(captured.text, "brave");
        EXPECT_EQ(captured.applyContext, std::nullopt);
        EXPECT_EQ(captured.integrationSupportLevel, IntegrationSupportLevel::copyOnly);
        EXPECT_EQ(captured.integrationCaptureStrategy, CaptureStrategyID::macOSService);
        EXPECT_EQ(captured.integrationMutationStrategies,
                  std::vector<MutationStrategyID>{MutationStrategyID::copyOnly});
        EXPECT_TRUE(
            std::holds_alternative<SelectionAnchor::Service>(captured.integrationAnchor.value));
        EXPECT_FALSE(captured.integrationCapability.supportsSelectionRestore);
        EXPECT_EQ(captured.integrationCapability.captureStrategies,
                  std::vector<CaptureStrategyID>{CaptureStrategyID::macOSService});
        EXPECT_EQ(captured.rewritePreviewAnchor, std::nullopt) << "no anchor capture given";
    }
    // Each service anchor is a request of its own.
    FakeDesktop d;
    d.accessibility.fail("rangeAttribute:AXSelectedTextRange");
    SelectionReader::Environment env{d.accessibility, nullptr, "6.1.0"};
    const auto a = SelectionReader::readSelection(env, d.editor, {});
    const auto b = SelectionReader::readSelection(env, d.editor, {});
    EXPECT_NE(a.integrationAnchor, b.integrationAnchor);
}

TEST_F(SelectionReaderTest, WithoutAnApplicationTheElementNamesTheProcess) {
    const auto captured = read(std::nullopt);
    ASSERT_TRUE(captured.applyContext);
    EXPECT_EQ(captured.applyContext->targetProcessID, std::nullopt);
    EXPECT_EQ(captured.integrationTarget.process.processID, kEditorPid);
    EXPECT_EQ(captured.integrationTarget.process.bundleIdentifier, Text("unknown"));
    EXPECT_EQ(captured.integrationTarget.process.appVersion, Text("unknown"));
    EXPECT_EQ(captured.integrationTarget.process.launchToken, Text("pid-42"));
    EXPECT_EQ(anchorRequests.back().second, std::nullopt);

    // An application with no launch time is named by its process.
    EXPECT_EQ(read(desktop.editor).integrationTarget.process.launchToken, Text("pid-42"));
}

TEST_F(SelectionReaderTest, SurfaceCategoriesFollowRoleAndSubrole) {
    struct Case {
        const char* role;
        std::optional<std::string> subrole;
        const char* category;
    };
    const Case cases[] = {
        {"AXTextField", "AXSearchField", "search_field"},
        {"AXTextField", std::nullopt, "text_field"},
        {"AXTextField", "AXSecureTextField", "text_field"},
        {"AXTextArea", std::nullopt, "document_body"},
        {"AXComboBox", std::nullopt, "editable_surface"},
        {"AXUnknown", std::nullopt, "editable_surface"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectionReader::surfaceCategory(c.role, c.subrole), c.category) << c.role;
    }
    auto& state = desktop.state(desktop.field);
    state.strings.erase("AXRole");
    state.strings["AXSubrole"] = "AXSearchField";
    const auto captured = read(desktop.editor);
    EXPECT_EQ(captured.integrationTarget.surface.role, Text("AXUnknown"));
    EXPECT_EQ(captured.integrationTarget.surface.surfaceCategory, Text("search_field"));
    EXPECT_EQ(captured.integrationTarget.focusedElementToken,
              Text("pid-42-AXUnknown-AXSearchField"));
}

TEST_F(SelectionReaderTest, SecretsAreRefusedBeforeTheirTextIsRead) {
    auto refusal =
        [this](const std::optional<RunningApplication>& application) -> std::optional<std::string> {
        try {
            read(application);
        } catch (const SensitiveContentError& error) {
            return error.userMessage();
        }
        return std::nullopt;
    };
    desktop.state(desktop.field).strings["AXSubrole"] = "AXSecureTextField";
    EXPECT_EQ(refusal(desktop.editor), "Murla does not read selected text from secure fields.");
    desktop.state(desktop.field).strings.erase("AXSubrole");

    RunningApplication keepass{kEditorPid, "org.keepassxc.KeePassXC", " KeePassXC ", std::nullopt};
    EXPECT_EQ(refusal(keepass), "KeePassXC is blocked for privacy.");

    // A label that mentions a secret does not stop a writing action on a document.
    desktop.state(desktop.field).strings["AXTitle"] = "Secret notes";
    EXPECT_EQ(refusal(desktop.editor), std::nullopt);
    EXPECT_EQ(read(desktop.editor).text, "brave");
}

TEST_F(SelectionReaderTest, ReadOnlyTextAndRichElementsShapeTheCapabilityProfile) {
    auto& state = desktop.state(desktop.field);
    state.settable.clear();
    state.parameterizedNames = {"AXAttributedStringForRange"};
    state.text = "a \xEF\xBF\xBC b"; // an embedded object between two letters
    state.selection = UTF16TextRange(0, 5);
    // The selection's own runs show formatting: that, not what the element could offer, makes
    // the capture an attributed one.
    state.structure = AccessibleTextStructure{};
    state.structure->formatted = true;
    const auto captured = read(desktop.editor);
    EXPECT_TRUE(captured.integrationCapability.settableAttributes.empty());
    EXPECT_TRUE(captured.integrationCapability.supportsAttributedText);
    EXPECT_FALSE(captured.integrationCapability.supportsGeometry);
    EXPECT_EQ(captured.integrationCapability.mutationStrategies,
              (std::vector<MutationStrategyID>{MutationStrategyID::verifiedRecopyPaste,
                                               MutationStrategyID::copyOnly}));
    // The session strategies follow the apply context, not settability.
    EXPECT_EQ(captured.integrationMutationStrategies.front(),
              MutationStrategyID::selectedTextAttribute);
    EXPECT_EQ(captured.metadata.representationKinds,
              (std::vector<SelectionRepresentationKind>{
                  SelectionRepresentationKind::attributedText,
                  SelectionRepresentationKind::embeddedObjectPlaceholder,
                  SelectionRepresentationKind::plainText}));
}

TEST_F(SelectionReaderTest, TheFlavourInventoryIsTakenOnlyFromAnAuthorisedSource) {
    using Source = SelectionPasteboardFlavorSource;
    using P = SelectionPasteboardFlavorSourceProvenance;
    auto exported = std::make_shared<InMemoryPasteboard>();
    exported->writeItems(
        {PasteboardItem{{{"text/html", "<b>brave</b>"}, {kPlainTextType.data(), "brave"}}}});
    const auto metadataOnly = RichSelectionCapturePolicy{RichSelectionCaptureMode::metadataOnly};

    struct Case {
        const char* name;
        SelectionCaptureOptions options;
        bool inventory;
    };
    const Case cases[] = {
        {"plain text only",
         {RichSelectionCapturePolicy::plainTextOnly,
          Source{Source::FromPasteboard{exported, P::focusedSelectionExport}}},
         false},
        {"existing clipboard",
         {metadataOnly, Source{Source::FromPasteboard{exported, P::existingGeneralClipboard}}},
         false},
        {"no source", {metadataOnly, Source{}}, false},
        {"exported pasteboard",
         {metadataOnly, Source{Source::FromPasteboard{exported, P::focusedSelectionExport}}},
         true},
        {"identifiers",
         {metadataOnly,
          Source{Source::ItemTypeIdentifiers{{{"public.html"}}, P::syntheticTestInput}}},
         true},
        {"blank identifiers",
         {metadataOnly, Source{Source::ItemTypeIdentifiers{{{" "}}, P::syntheticTestInput}}},
         false},
    };
    for (const auto& c : cases) {
        const auto captured = read(desktop.editor, c.options);
        EXPECT_EQ(captured.metadata.pasteboardFlavorInventory.has_value(), c.inventory) << c.name;
        if (c.inventory) {
            EXPECT_NE(std::find(captured.metadata.representationKinds.begin(),
                                captured.metadata.representationKinds.end(),
                                SelectionRepresentationKind::html),
                      captured.metadata.representationKinds.end())
                << c.name;
        }
    }
}

TEST_F(SelectionReaderTest, IllFormedTextIsRepairedWhereItEnters) {
    auto& state = desktop.state(desktop.field);
    state.text.reset();
    state.strings["AXSelectedText"] = std::string("bra\xC3ve\xFF", 7);
    state.selection = UTF16TextRange(6, 5);
    InMemoryPasteboard clipboard;
    clipboard.setString("user's clipboard");
    const auto before = clipboard.items();
    const auto captured = read(desktop.editor);
    EXPECT_EQ(captured.text, "bra\xEF\xBF\xBDve\xEF\xBF\xBD");
    EXPECT_EQ(captured.applyContext->originalText, captured.text);
    EXPECT_EQ(clipboard.items(), before);
}

TEST(SelectionReaderEnvironment, KernelReleasesAndLaunchTokens) {
    EXPECT_EQ(SelectionReader::operatingSystemVersionFromRelease("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(SelectionReader::operatingSystemVersionFromRelease("5.10"), "5.10.0");
    EXPECT_EQ(SelectionReader::operatingSystemVersionFromRelease("6.8.12.3-arch"), "6.8.12");
    EXPECT_EQ(SelectionReader::operatingSystemVersionFromRelease(""), "0.0.0");
    const auto current = SelectionReader::currentOperatingSystemVersion();
    EXPECT_EQ(std::count(current.begin(), current.end(), '.'), 2);

    RunningApplication application{7, "x", "X", std::nullopt};
    EXPECT_EQ(SelectionReader::launchToken(application), "pid-7");
    application.launchTime =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(SelectionReader::launchToken(application), "1700000000");
    application.launchTime =
        std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'457));
    EXPECT_EQ(SelectionReader::launchToken(application), "1700000000.123457");
}

} // namespace

// The legal links and consent controls offscreen, and the sign-in field's keys, focus and look.

#include "ui/settings/LegalLinks.hpp"
#include "support/account/LegalDocuments.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/settings/LinkOpener.hpp"
#include "ui/settings/SignInTextField.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace murla {
namespace {

using ui::CanonicalLegalLinks;
using ui::LegalAcceptanceControls;
using ui::LinkOpener;
using ui::SignInTextField;

// Replaces the process-wide link opener with one that records addresses, so no test starts a
// browser.
class LegalLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        LinkOpener::setHandler([this](const std::string& address) { opened.push_back(address); });
    }
    // The handler captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { LinkOpener::setHandler({}); }
    // The signal carries a dummy "x", so an address that arrives in opened must come from the
    // documents held by the widget and not from the label's link text.
    static void activate(QLabel* label) { Q_EMIT label->linkActivated(QStringLiteral("x")); }

    std::vector<std::string> opened;
};

TEST_F(LegalLinksTest, AFailedLoadIsSaidInPlaceOfTheLoadingText) {
    CanonicalLegalLinks links;
    // The second argument says that loading failed; with no documents to show, the loading label
    // carries the failure text instead.
    links.setDocuments(std::nullopt, true);
    EXPECT_TRUE(links.loadingLabel()->isVisibleTo(&links));
    EXPECT_EQ(links.loadingLabel()->text(),
              "The current legal document links could not be loaded.");
    // Documents loaded before a later failure still show.
    links.setDocuments(test::legalDocumentsInForce(), true);
    EXPECT_FALSE(links.loadingLabel()->isVisibleTo(&links));
    // These documents name no subprocessors page, so there are two links rather than three.
    EXPECT_EQ(links.linkLabels().size(), 2U);
}

TEST_F(LegalLinksTest, OnlyExactHttpsAddressesReachTheOpener) {
    CanonicalLegalLinks links;
    EXPECT_TRUE(links.loadingLabel()->isVisibleTo(&links));
    EXPECT_EQ(links.loadingLabel()->text(), "Loading the current legal document links\u2026");
    EXPECT_TRUE(links.linkLabels().empty());

    auto documents = test::legalDocumentsInForce();
    // The address is not https, so its title is still listed as a third label but activating it
    // must open nothing.
    documents.subprocessorsURL = Text("file:///etc/passwd");
    links.setDocuments(documents);
    EXPECT_FALSE(links.loadingLabel()->isVisibleTo(&links));
    ASSERT_EQ(links.linkLabels().size(), 3U);
    for (QLabel* label : links.linkLabels()) {
        activate(label);
    }
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://murla.app/terms", "https://murla.app/privacy"}));
    EXPECT_EQ(links.linkLabels()[2]->text(), "Subprocessors") << "shown as plain text";

    // The match on the scheme is exact: even an upper-case HTTPS is refused, along with the script
    // address.
    for (const char* address : {"HTTPS://murla.app/terms", "javascript:alert(1)"}) {
        // Starts again from good documents in each round, so the terms address is the one thing
        // wrong.
        documents = test::legalDocumentsInForce();
        documents.termsURL = Text(address);
        links.setDocuments(documents);
        opened.clear();
        // The labels are fetched again after setDocuments(), because pointers taken earlier may
        // belong to labels that were replaced.
        activate(links.linkLabels()[0]);
        EXPECT_TRUE(opened.empty()) << address;
    }
}

TEST_F(LegalLinksTest, ConsentControlsFollowTheDocumentsAndReportOnlyUserTicks) {
    LegalAcceptanceControls controls(true);
    std::vector<bool> reported;
    controls.onConsentChanged = [&](bool accepted) { reported.push_back(accepted); };
    EXPECT_EQ(controls.checkBox()->accessibleName(), "I\u2019m 18+ and accept Terms and Privacy");
    EXPECT_FALSE(controls.checkBox()->isEnabled());
    EXPECT_TRUE(controls.plainDocumentsLabel()->isVisibleTo(&controls));
    EXPECT_FALSE(controls.noticeLabel()->isVisibleTo(&controls));

    // The arguments are the current consent, the documents, and whether the controls may be used;
    // the last one is false while busy.
    controls.setInputs(false, test::legalDocumentsInForce(), true);
    EXPECT_TRUE(controls.checkBox()->isEnabled());
    EXPECT_TRUE(controls.termsLabel()->isVisibleTo(&controls));
    EXPECT_FALSE(controls.plainDocumentsLabel()->isVisibleTo(&controls));
    controls.checkBox()->click();
    EXPECT_EQ(reported, std::vector<bool>{true});

    // Mirroring a value reports nothing; documents that stop being ready keep a given tick.
    auto notEffective = test::legalDocumentsInForce();
    notEffective.effective = false;
    // Consent arrives here as a value from outside, so the box is ticked without a report, and the
    // count below stays at the one real click.
    controls.setInputs(true, notEffective, true);
    EXPECT_TRUE(controls.checkBox()->isChecked());
    EXPECT_FALSE(controls.checkBox()->isEnabled());
    EXPECT_TRUE(controls.noticeLabel()->isVisibleTo(&controls));
    EXPECT_EQ(reported.size(), 1U);

    controls.setInputs(false, test::legalDocumentsInForce(), false);
    EXPECT_FALSE(controls.checkBox()->isEnabled()) << "busy";
}

TEST(SignInTextFieldTest, ReturnSubmitsOnceAndNeverEndsEditing) {
    SignInTextField field;
    int submits = 0;
    int focusOuts = 0;
    field.onSubmit = [&] { ++submits; };
    field.onFocusOut = [&] { ++focusOuts; };
    bool finished = false;
    // A plain QLineEdit emits editingFinished on Return, so this catches a field that passes the
    // key on to its base class.
    QObject::connect(&field, &QLineEdit::editingFinished, [&] { finished = true; });
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Enter);
    // One submit for Return and one for the keypad's Enter.
    EXPECT_EQ(submits, 2);
    EXPECT_FALSE(finished);
    EXPECT_EQ(focusOuts, 0);
    EXPECT_EQ(field.sizeHint(), QSize(240, 46));
    EXPECT_FALSE(field.hasFrame());
    EXPECT_EQ(field.textMargins(), QMargins(12, 0, 12, 0));
}

TEST(SignInTextFieldTest, ModesTextMirroringAndTheDisabledField) {
    SignInTextField field;
    // The last argument selects the code style: 16 pixels, medium weight and fixed pitch. With
    // false the field returns to about 14 pixels.
    field.configure("Enter your code", "Verification code", true);
    EXPECT_EQ(field.accessibleName(), "Verification code");
    EXPECT_EQ(field.font().pixelSize(), 16);
    EXPECT_EQ(field.font().weight(), QFont::Medium);
    // Either the requested font or the one actually matched may report fixed pitch, since that
    // depends on the fonts installed.
    EXPECT_TRUE(field.font().fixedPitch() || QFontInfo(field.font()).fixedPitch());
    field.configure("name@example.com", "Email address", false);
    EXPECT_NEAR(QFontInfo(field.font()).pixelSize(), 14, 1);

    std::vector<std::string> edits;
    field.onTextEdited = [&](const std::string& text) { edits.push_back(text); };
    field.mirrorText("ada@example.com");
    // Writing text into a line edit moves the cursor to the end, so a cursor still at 3 proves
    // that the second mirror wrote nothing.
    field.setCursorPosition(3);
    field.mirrorText("ada@example.com");
    EXPECT_EQ(field.cursorPosition(), 3) << "an equal text is not written back";
    EXPECT_TRUE(edits.empty()) << "mirroring is no edit";
    QTest::keyClick(&field, Qt::Key_X);
    // The letter goes in at position 3, right after "ada", and typing is reported where mirroring
    // was not.
    EXPECT_EQ(edits, std::vector<std::string>{"adax@example.com"});

    // A disabled field here means one that takes no focus, cannot be edited and shows the arrow in
    // place of the text cursor.
    field.setFieldEnabled(false);
    EXPECT_EQ(field.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(field.isReadOnly());
    EXPECT_EQ(field.cursor().shape(), Qt::ArrowCursor);
}

} // namespace
} // namespace murla

/*
 * Pins the stored names, order and display texts of the small dictation enumerations. Values
 * travel as bare JSON strings that must match exactly, so renaming a raw value would make saved
 * data unreadable. Two small templates wrap the shared JSON reader and writer, and the tests run
 * each enumeration through them. Helper functions that derive a language code, a writing action or
 * a label from a value are checked alongside.
 */
#include "core/vocabulary/DictationLanguage.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/EntitlementKind.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/vocabulary/WritingActionInputOrigin.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace murla {
namespace {

// Turns a refused value into an empty result so that tests can compare directly. Parsing stands
// outside the try block, so a malformed literal in a test surfaces as an error instead of passing
// for a rejected value.
template <class E> std::optional<E> decodeEnum(const std::string& jsonText) {
    const OrderedJson document = parseJson(jsonText);
    try {
        return JsonReader(document).asEnum<E>();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

template <class E> std::string encodeEnum(E value) {
    return encodeJson(jsonEnum(value));
}

TEST(DictationEnumsTest, JsonIsTheBareRawValueAndDecodingMatchesExactly) {
    EXPECT_EQ(decodeEnum<DictationLanguage>(R"("auto")"), DictationLanguage::automatic);
    EXPECT_EQ(decodeEnum<DictationLanguage>(R"("uk")"), DictationLanguage::ukrainian);
    // No trimming, case folding or region stripping happens here: "en-US" is refused although its
    // language part is "en".
    for (const char* rejected : {R"("Auto")", R"("")", R"("en-US")", R"("en_US")", R"(" en")"}) {
        EXPECT_FALSE(decodeEnum<DictationLanguage>(rejected)) << rejected;
    }

    EXPECT_EQ(decodeEnum<DictationPostProcessingMode>(R"("fix")"),
              DictationPostProcessingMode::fix);
    EXPECT_FALSE(decodeEnum<DictationPostProcessingMode>(R"("Fix")"));
    // "edit" names the writing action that this mode maps to, not the mode itself.
    EXPECT_FALSE(decodeEnum<DictationPostProcessingMode>(R"("edit")"));

    EXPECT_EQ(encodeEnum(ProcessingMode::cloud), R"("cloud")");
    EXPECT_EQ(encodeEnum(ProcessingMode::local), R"("local")");
    EXPECT_FALSE(decodeEnum<ProcessingMode>(R"("Local")"));
    // A value of the wrong JSON type fails like an unknown string does, with a DecodingError.
    EXPECT_FALSE(decodeEnum<ProcessingMode>(R"({"mode":"local"})"));

    EXPECT_EQ(encodeEnum(WritingActionInputOrigin::speechToText), R"("speech_to_text")");
    EXPECT_EQ(decodeEnum<WritingActionInputOrigin>(R"("speech_to_text")"),
              WritingActionInputOrigin::speechToText);
    EXPECT_FALSE(decodeEnum<WritingActionInputOrigin>(R"("speechToText")"));

    EXPECT_EQ(encodeEnum(EntitlementKind::styleRefinementCloud), R"("style_refinement_cloud")");
    // The enumerator's own name is not accepted, only its raw value.
    EXPECT_FALSE(decodeEnum<EntitlementKind>(R"("cloudText")"));
}

TEST(DictationEnumsTest, CaseListsKeepTheirDeclarationOrder) {
    constexpr auto languages = allCases<DictationLanguage>();
    // The size is asserted first because the fixed indexes below rely on it. Adding a language
    // means updating this count and, if it sorts early, the indexes too.
    ASSERT_EQ(languages.size(), 26u);
    EXPECT_EQ(languages.front(), DictationLanguage::automatic);
    EXPECT_EQ(languages.back(), DictationLanguage::ukrainian);
    // Alphabetical by English name, so codes are out of order: croatian before czech.
    EXPECT_EQ(rawValue(languages[2]), "hr");
    EXPECT_EQ(rawValue(languages[3]), "cs");

    EXPECT_FALSE(languageCode(DictationLanguage::automatic));
    // Starts at 1 to skip the automatic entry, which has no language code. For the others the code
    // is the raw value itself.
    for (std::size_t i = 1; i < languages.size(); ++i) {
        EXPECT_EQ(languageCode(languages[i]), std::string(rawValue(languages[i])));
    }

    EXPECT_EQ(allCases<ProcessingMode>(),
              (std::array{ProcessingMode::cloud, ProcessingMode::local}));
    EXPECT_EQ(
        allCases<EntitlementKind>(),
        (std::array{EntitlementKind::cloudText, EntitlementKind::cloudVoice,
                    EntitlementKind::cloudVoicePolish, EntitlementKind::styleRefinementCloud}));
}

// The two functions have to agree: a mode that needs a rewrite model has a writing action, and
// pure has neither. Note that fix maps to the action called edit.
TEST(DictationEnumsTest, PostProcessingModesMapToWritingActions) {
    using Mode = DictationPostProcessingMode;
    EXPECT_FALSE(requiresRewriteModel(Mode::pure));
    EXPECT_FALSE(writingActionKind(Mode::pure));
    EXPECT_TRUE(requiresRewriteModel(Mode::fix));
    EXPECT_EQ(writingActionKind(Mode::fix), WritingActionKind::edit);
    EXPECT_TRUE(requiresRewriteModel(Mode::native));
    EXPECT_EQ(writingActionKind(Mode::native), WritingActionKind::native);

    EXPECT_EQ(displayName(Mode::fix), "Fix");
    EXPECT_EQ(summary(Mode::pure), "Use the speech-to-text transcript as-is. No writing model or "
                                   "cloud text processing is used.");
}

TEST(DictationEnumsTest, LanguageNamesFollowTheLocale) {
    // The automatic entry is not a language name, so it stays in English whatever the locale.
    EXPECT_EQ(displayName(DictationLanguage::automatic, "de_DE"), "Automatic");
    EXPECT_EQ(displayName(DictationLanguage::german, "en_US"), "German");
    EXPECT_EQ(displayName(DictationLanguage::german, "de_DE"), "Deutsch");
    // French writes language names in lower case; the picker capitalises them.
    EXPECT_EQ(displayName(DictationLanguage::german, "fr_FR"), "Allemand");
    // A locale without names shows the code.
    EXPECT_EQ(displayName(DictationLanguage::maltese, "root"), "MT");
}

} // namespace
} // namespace murla

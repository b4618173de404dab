/*
 * The tests cover how style settings are edited, fetched, stored and resolved into the profile a
 * dictation uses. Presets and the API URL live in standardDefaults, the per-application and
 * language lists in styleOverrideDefaults; tests of restoring fill these before make(), which
 * reads them. Assigning to an override list or mode cleans the value where needed and saves it at
 * once. Cloud replies are queued on the fake transport before refresh() runs the request to its
 * end. When a profile is resolved, a per-application entry wins, then a language override is
 * merged over the global editor values.
 */
#include "base/Json.hpp"
#include "base/async/TaskHandle.hpp"

#include "StateFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> strings(const std::vector<Text>& texts) {
    // Iterators are not strings, so the braces select the range constructor, which converts each
    // Text.
    return {texts.begin(), texts.end()};
}

// The arguments are pasted in without escaping, so they must not contain quotes or backslashes.
// The dictionary, the prompt and revision 7 are fixed, and the refresh test expects exactly these
// in the editor.
std::string profileJson(const std::string& id, const std::string& name, bool isDefault,
                        const std::string& tone) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","profile":{"version":1,"tone":")" +
           tone + R"(","dictionary":["Acme","Zed"],"custom_prompt":"Be brief."},"is_default":)" +
           (isDefault ? "true" : "false") + R"(,"revision":7})";
}

// Just the token and its type are filled in, which is enough for a refresh to count as signed in.
CloudAuthSession signedInSession() {
    CloudAuthSession session;
    session.token = Text("bearer-token");
    session.tokenType = Text("Bearer");
    return session;
}

// The bundle id is stored as given, so callers can pass spaces and capitals to test the clean-up.
// The profile has an empty dictionary and no prompt, which lets the routing test tell a whole
// replacement from a merge.
PerAppStyleDefaultDocument perApp(const std::string& bundleID, const std::string& name,
                                  const std::string& tone = "calm") {
    PerAppStyleDefaultDocument entry;
    entry.bundleID = Text(bundleID);
    entry.appName = Text(name);
    entry.presetName = Text("Style");
    entry.profileDocument = StyleProfileDocument{
        .version = 1, .tone = Text(tone), .dictionary = {}, .customPrompt = std::nullopt};
    return entry;
}

class StateStylesTest : public ::testing::Test, protected test::StateFixture {
protected:
    // Queue the transport's reply first if a request is expected. The coroutine runs on the fake
    // main loop, and settle() drives it until nothing is left to do, so the result is read only
    // from a finished task. The ASSERT leaves this helper alone, not the test that called it.
    void refresh(bool quiet) {
        auto handle = spawn(main, state->refreshStyleProfiles(quiet));
        settle();
        ASSERT_TRUE(handle.isDone());
        handle.result();
    }
};

TEST_F(StateStylesTest, DocumentsFromTheEditorAndTheDictionaryTexts) {
    MurlaAppState& state = make();
    // Commas and line breaks both separate terms. Without case sensitivity "acme" repeats "Acme",
    // and the first spelling is the one kept.
    state.personalDictionaryText.set("Acme, acme\nAcme Corp");
    EXPECT_EQ(strings(state.currentPersonalDictionaryDocument().preferredTerms),
              (std::vector<std::string>{"Acme", "Acme Corp"}));
    state.personalDictionaryCaseSensitive.set(true);
    EXPECT_EQ(strings(state.currentPersonalDictionaryDocument().preferredTerms),
              (std::vector<std::string>{"Acme", "acme", "Acme Corp"}));
    state.personalDictionaryCaseSensitive.set(false);
    // Matching ignores case again, so "ACME corp" takes "Acme Corp" out of the preferred terms.
    // The never-correct list keeps the spelling that was typed.
    state.neverCorrectText.set("ACME corp");
    const auto dictionary = state.currentPersonalDictionaryDocument();
    EXPECT_EQ(strings(dictionary.preferredTerms), (std::vector<std::string>{"Acme"}));
    EXPECT_EQ(strings(dictionary.neverCorrectTerms), (std::vector<std::string>{"ACME corp"}));

    // Terms are trimmed and the empty one between the two commas is dropped.
    state.styleProfileDictionaryText.set(" a , , b \n");
    // A tone of spaces alone counts as absent, not as an empty text.
    state.styleProfileTone.set("   ");
    // A prompt with content keeps its outer spaces, unlike the dictionary terms.
    state.styleProfileCustomPrompt.set("  Keep it short. ");
    const auto document = state.currentStyleProfileDocument();
    EXPECT_EQ(strings(document.dictionary), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(document.tone, std::nullopt);
    EXPECT_EQ(document.customPrompt, Text("  Keep it short. "));
    EXPECT_EQ(document.version, 1);
}

TEST_F(StateStylesTest, RefreshLoadsTheDefaultProfileElseTheFirstElseDefault) {
    MurlaAppState& state = make();
    state.apiBaseURLString.set("https://api.example.com");
    state.cloudAuthSession.set(signedInSession());

    // The default profile comes second on purpose: picking by position would load "a".
    transport->reply(200, R"({"user_id":"u","profiles":[)" + profileJson("a", "A", false, "warm") +
                              "," + profileJson("b", "B", true, "dry") + "]}");
    refresh(false);
    EXPECT_EQ(state.styleProfiles.value().size(), 2u);
    EXPECT_EQ(state.activeStyleProfileID.value(), "b");
    EXPECT_EQ(state.activeStyleProfileRevision.value(), 7);
    EXPECT_EQ(state.styleProfileTone.value(), "dry");
    EXPECT_EQ(state.styleProfileDictionaryText.value(), "Acme\nZed");
    EXPECT_EQ(state.styleProfileCustomPrompt.value(), "Be brief.");
    EXPECT_EQ(state.statusMessage.value(), "Style profiles refreshed.");
    EXPECT_FALSE(state.isRefreshingStyleProfiles.value());
    // The address that was used is found in the preferences after the refresh.
    EXPECT_EQ(standardDefaults.text("murla.apiBaseURL"), "https://api.example.com");
    const auto sent = transport->exchanges().back().request;
    EXPECT_NE(sent.url.find("/v1/style-profiles"), std::string::npos);

    // Neither profile is marked as default now, so the first in the reply is loaded and replaces
    // "b".
    transport->reply(200, R"({"user_id":"u","profiles":[)" + profileJson("a", "A", false, "warm") +
                              "," + profileJson("b", "B", false, "dry") + "]}");
    refresh(true);
    EXPECT_EQ(state.activeStyleProfileID.value(), "a");

    // With no profiles left the editor goes back to the built-in default. The revision becomes
    // absent, and the tone of "a" must not linger.
    transport->reply(200, R"({"user_id":"u","profiles":[]})");
    refresh(true);
    EXPECT_EQ(state.activeStyleProfileID.value(), "default");
    EXPECT_EQ(state.styleProfileName.value(), "Default");
    EXPECT_EQ(state.activeStyleProfileRevision.value(), std::nullopt);
    EXPECT_EQ(state.styleProfileTone.value(), "");
    EXPECT_TRUE(state.styleProfiles.value().empty());
}

TEST_F(StateStylesTest, RefreshFailuresKeepTheEditorAndSayWhy) {
    MurlaAppState& state = make();
    state.cloudAuthSession.set(signedInSession());
    state.apiBaseURLString.set("https://api.example.com");
    transport->reply(200,
                     R"({"user_id":"u","profiles":[)" + profileJson("a", "A", true, "warm") + "]}");
    // Load a good profile first, so that the failures below have something to preserve.
    refresh(true);
    const auto loaded = state.styleProfiles.value();

    transport->reply(500, R"({"error":{"code":"boom","message":"Server trouble"}})");
    refresh(true);
    EXPECT_FALSE(state.styleErrorMessage.value().empty()); // also when quiet
    EXPECT_EQ(state.styleProfiles.value(), loaded);
    EXPECT_EQ(state.activeStyleProfileID.value(), "a");
    EXPECT_FALSE(state.isRefreshingStyleProfiles.value());

    // Counted after the server error. The next two refusals happen before a request is made, so
    // the number must not change.
    const std::size_t sent = transport->exchanges().size();
    // The space makes the host invalid. The session is still signed in, so the message can come
    // only from the URL check.
    state.apiBaseURLString.set("http://exa mple.com");
    refresh(false);
    EXPECT_EQ(state.styleErrorMessage.value(), "API URL is invalid.");
    EXPECT_EQ(transport->exchanges().size(), sent);

    // A valid address again, so that the missing session is the sole reason left to refuse.
    state.apiBaseURLString.set("https://api.example.com");
    state.cloudAuthSession.set(std::nullopt);
    refresh(false);
    EXPECT_EQ(state.styleErrorMessage.value(), "Sign in to Murla first.");
    EXPECT_EQ(transport->exchanges().size(), sent);
    // The early exits have to lower the busy flag too, otherwise the state would look as if it
    // were refreshing for good.
    EXPECT_FALSE(state.isRefreshingStyleProfiles.value());
}

TEST_F(StateStylesTest, StoredPresetDefaultIsRestoredRebuiltOrRemoved) {
    const auto builtIn = StylePresetCatalog::launchPresets().front();
    const std::string customDocument =
        R"({"version":1,"tone":"plain","dictionary":["Zeta"],"custom_prompt":"Short."})";
    // An absent optional means that the key is not stored at all. keysKept tells whether the id
    // and document keys exist after the start; where it is false, the editor must also show the
    // default profile.
    struct Row {
        const char* name;
        std::optional<std::string> id;
        std::optional<std::string> presetName;
        std::optional<std::string> document;
        bool keysKept;
    };
    // A custom preset exists nowhere but in its document, so without one it is removed. A built-in
    // one can be rebuilt from the catalogue, so a broken document does not cost the user the
    // choice. An unknown id is removed even when its document is readable, and a name without an
    // id selects nothing.
    const Row rows[] = {
        {"custom with document", "custom", "Mine", customDocument, true},
        {"custom without document", "custom", "Mine", std::nullopt, false},
        {"built-in, undecodable document", builtIn.id.str(), builtIn.name.str(), "{", true},
        {"name without id", std::nullopt, "Mine", std::nullopt, false},
        {"unknown id", "retired-preset", "Old", customDocument, false},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The preferences outlive the state of each row, so keys left by one row would leak into
        // the next.
        standardDefaults.remove("murla.style.activePresetID");
        standardDefaults.remove("murla.style.activePresetName");
        standardDefaults.remove("murla.style.activePresetDocument");
        if (row.id) {
            standardDefaults.set("murla.style.activePresetID", *row.id);
        }
        if (row.presetName) {
            standardDefaults.set("murla.style.activePresetName", *row.presetName);
        }
        if (row.document) {
            standardDefaults.set("murla.style.activePresetDocument", toBytes(*row.document));
        }
        // Each make() replaces the fixture's state, so the reference is good for this row only.
        MurlaAppState& state = make();
        EXPECT_EQ(standardDefaults.contains("murla.style.activePresetID"), row.keysKept);
        EXPECT_EQ(standardDefaults.contains("murla.style.activePresetDocument"), row.keysKept);
        if (!row.keysKept) {
            EXPECT_EQ(state.activeStyleDefaultPresetID.value(), "");
            EXPECT_EQ(state.styleProfileName.value(), "Default");
        }
    }

    // The custom document restored under its stored name, nothing written back.
    standardDefaults.set("murla.style.activePresetID", "custom");
    standardDefaults.set("murla.style.activePresetName", "Mine");
    standardDefaults.set("murla.style.activePresetDocument", toBytes(customDocument));
    MurlaAppState& custom = make();
    EXPECT_EQ(custom.selectedStylePresetID.value(), "custom");
    EXPECT_EQ(custom.activeStyleDefaultPresetName.value(), "Mine");
    EXPECT_EQ(custom.styleProfileName.value(), "Mine");
    EXPECT_EQ(custom.styleProfileTone.value(), "plain");
    EXPECT_EQ(custom.styleProfileDictionaryText.value(), "Zeta");
    // Compared as text and not as decoded values, because a rewrite with the same meaning would
    // still show up as different spacing or key order.
    EXPECT_EQ(toString(*standardDefaults.data("murla.style.activePresetDocument")), customDocument);

    // A built-in preset's undecodable document is rebuilt from the catalogue.
    standardDefaults.set("murla.style.activePresetID", builtIn.id.str());
    standardDefaults.set("murla.style.activePresetDocument", toBytes("{"));
    MurlaAppState& rebuilt = make();
    EXPECT_EQ(rebuilt.selectedStylePresetID.value(), builtIn.id.str());
    EXPECT_EQ(rebuilt.styleProfileName.value(), builtIn.name.str());
    // Compared after decoding, so that the layout of the rebuilt JSON does not matter.
    EXPECT_EQ(decodeJson<StyleProfileDocument>(
                  asStringView(*standardDefaults.data("murla.style.activePresetDocument"))),
              builtIn.profileDocument());

    // Clearing removes the stored name as well, not just the id and the document.
    rebuilt.clearActiveStylePresetDefault(true);
    EXPECT_EQ(rebuilt.statusMessage.value(), "Style preset default cleared.");
    EXPECT_FALSE(standardDefaults.contains("murla.style.activePresetName"));
}

TEST_F(StateStylesTest, PerApplicationListIsNormalisedSortedAndSaved) {
    MurlaAppState& state = make();
    // Trimmed and lower-cased, the first two ids are both "com.zeta.app", and the earlier entry
    // wins with its name "Zeta". The blank id is dropped. Sorting by name ignores case: in plain
    // byte order "Zeta" would come before "alpha".
    state.perAppStyleDefaults.set({perApp("com.Zeta.App ", "Zeta"),
                                   perApp(" com.zeta.app", "Other"), perApp("org.alpha", "alpha"),
                                   perApp("  ", "Blank")});
    const auto& list = state.perAppStyleDefaults.value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].bundleID, "org.alpha");
    EXPECT_EQ(list[1].bundleID, "com.zeta.app");
    EXPECT_EQ(list[1].appName, "Zeta");
    const std::string stored = toString(*styleOverrideDefaults.data("murla.style.perAppDefaults"));
    EXPECT_EQ(parseJson(stored).size(), 2u);

    std::vector<PerAppStyleDefaultDocument> many;
    // 45 entries in descending order. Were the list sorted before being cut to 40, it would keep
    // 100 to 139 instead of 105 to 144.
    for (int i = 44; i >= 0; --i) {
        // Adding 100 gives the names three digits each, so text order and number order agree.
        many.push_back(perApp("app." + std::to_string(i), "App " + std::to_string(100 + i)));
    }
    state.perAppStyleDefaults.set(many);
    ASSERT_EQ(state.perAppStyleDefaults.value().size(), 40u);
    // The first 40 given (44 down to 5), sorted by name.
    EXPECT_EQ(state.perAppStyleDefaults.value().front().appName, "App 105");
    EXPECT_EQ(state.perAppStyleDefaults.value().back().appName, "App 144");

    // An empty list removes the key instead of storing an empty array.
    state.perAppStyleDefaults.set({});
    EXPECT_FALSE(styleOverrideDefaults.contains("murla.style.perAppDefaults"));
}

TEST_F(StateStylesTest, RoutingIsRestoredAtStartAndResolvesADictationsProfile) {
    LanguageStyleOverrideDocument french;
    french.languageCode = Text("fr");
    french.languageName = Text("French");
    french.profileDocument = StyleProfileDocument{.version = 1,
                                                  .tone = Text("formal"),
                                                  .dictionary = {Text("Merci")},
                                                  .customPrompt = std::nullopt};
    // A copy with just another code, so the language code alone can be the reason it is dropped.
    LanguageStyleOverrideDocument unsupported = french;
    unsupported.languageCode = Text("xx");
    // The same language again with another tone; the tone that survives shows which of the two was
    // kept.
    LanguageStyleOverrideDocument secondFrench = french;
    secondFrench.profileDocument.tone = Text("casual");
    // The order matters: "xx" is dropped as unsupported, then the first "fr" is kept and the later
    // one ignored.
    styleOverrideDefaults.set("murla.style.languageOverrides",
                              toBytes("[" + encodeJson(toJson(unsupported)) + "," +
                                      encodeJson(toJson(french)) + "," +
                                      encodeJson(toJson(secondFrench)) + "]"));
    styleOverrideDefaults.set("murla.style.perAppDefaults",
                              toBytes("[" + encodeJson(toJson(perApp("org.mail", "Mail"))) + "]"));
    // The capital S does not match the stored spelling "selectedLanguage", so the mode falls back
    // to off.
    styleOverrideDefaults.set("murla.style.languageOverrideMode", "SelectedLanguage");
    // The code is trimmed and lower-cased on loading, giving "fr".
    styleOverrideDefaults.set("murla.style.selectedLanguageCode", " FR ");

    MurlaAppState& state = make();
    ASSERT_EQ(state.languageStyleOverrides.value().size(), 1u);
    EXPECT_EQ(state.languageStyleOverrides.value()[0].profileDocument.tone, Text("formal"));
    EXPECT_EQ(state.styleLanguageOverrideMode.value(), StyleLanguageOverrideMode::off);
    EXPECT_EQ(state.selectedStyleLanguageCode.value(), "fr");
    // Nothing written back by the load.
    EXPECT_EQ(styleOverrideDefaults.text("murla.style.languageOverrideMode"), "SelectedLanguage");

    state.styleProfileTone.set("global tone");
    state.styleProfileDictionaryText.set("Global");
    // The per-application entry replaces the global profile whole.
    const auto mail = state.activeRewriteStyleProfileDocument("ORG.MAIL", "fr_FR");
    EXPECT_EQ(mail.tone, Text("calm"));
    EXPECT_TRUE(mail.dictionary.empty());

    // Choosing a mode saves the language code along with it, and the stored " FR " becomes the
    // cleaned "fr".
    state.styleLanguageOverrideMode.set(StyleLanguageOverrideMode::selectedLanguage);
    EXPECT_EQ(styleOverrideDefaults.text("murla.style.languageOverrideMode"), "selectedLanguage");
    EXPECT_EQ(styleOverrideDefaults.text("murla.style.selectedLanguageCode"), "fr");
    // No application here, so the language override applies. Its tone replaces the global one,
    // while the dictionaries are joined with the global terms first.
    const auto merged = state.activeRewriteStyleProfileDocument(std::nullopt, std::nullopt);
    EXPECT_EQ(merged.tone, Text("formal"));
    EXPECT_EQ(strings(merged.dictionary), (std::vector<std::string>{"Global", "Merci"}));

    // There is no override for "de", and the application entry still decides the result.
    state.selectedStyleLanguageCode.set("de");
    EXPECT_EQ(state.activeRewriteStyleProfileDocument("org.mail", std::nullopt).tone, Text("calm"));

    // An undecodable list is dropped at start and its key removed.
    styleOverrideDefaults.set("murla.style.perAppDefaults", toBytes(R"([{"bundleID":"x"}])"));
    MurlaAppState& again = make();
    EXPECT_TRUE(again.perAppStyleDefaults.value().empty());
    EXPECT_FALSE(styleOverrideDefaults.contains("murla.style.perAppDefaults"));
}

} // namespace
} // namespace murla

// Personal dictionary, style profiles, the stored style preset default and the per-application
// and per-language style overrides.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/CloudSession.hpp"

#include "base/Collation.hpp"
#include "base/Json.hpp"
#include "base/Strings.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"

#include <algorithm>
#include <set>

namespace murla {

namespace {

// The three keys describe one stored default: they are removed together, and a name or document
// without an ID is discarded on restore.
constexpr std::string_view kActivePresetIDKey = "murla.style.activePresetID";
constexpr std::string_view kActivePresetNameKey = "murla.style.activePresetName";
constexpr std::string_view kActivePresetDocumentKey = "murla.style.activePresetDocument";
using state_flow::kAPIBaseURLKey;
using state_flow::kInvalidAPIURLMessage;

// Split at line feeds and commas, trimmed, blank pieces dropped; order and repeats kept.
std::vector<Text> splitTerms(std::string_view text) {
    std::vector<Text> terms;
    std::size_t start = 0;
    // The bound includes text.size() so that the last piece is handled like the others. For "a, b"
    // (size 4) the first pass ends at 1 and the second takes " b" up to 4; start then becomes 5
    // and the loop ends. Empty text makes one pass and yields no terms.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string term = unicode::trim(text.substr(start, end - start));
        if (!term.empty()) {
            terms.emplace_back(std::move(term));
        }
        start = end + 1;
    }
    return terms;
}

// Only the test ignores surrounding space: " warm " is kept as typed, while a blank field becomes
// an absent value rather than an empty one.
std::optional<Text> unlessBlank(const std::string& text) {
    if (unicode::isBlank(text)) {
        return std::nullopt;
    }
    return Text(text);
}

// One term per line, a form that splitTerms reads when the editor's text becomes a document again.
std::string joinedLines(const std::vector<Text>& terms) {
    return join(terms, "\n");
}

} // namespace

// ---- Documents ------------------------------------------------------------------------------

PersonalDictionaryDocument MurlaAppState::currentPersonalDictionaryDocument() const {
    // One reading of the flag serves both lists and the document, so the terms are normalized
    // under the same rule that is stored with them.
    const bool caseSensitive = personalDictionaryCaseSensitive.value();
    return PersonalDictionaryDocument(
        PersonalDictionaryTextNormalizer::terms(personalDictionaryText.value(), caseSensitive),
        PersonalDictionaryTextNormalizer::terms(neverCorrectText.value(), caseSensitive),
        caseSensitive);
}

// Reads the editor's fields as they stand at the call, so a change typed there counts for the next
// activeRewriteStyleProfileDocument without a separate save.
StyleProfileDocument MurlaAppState::currentStyleProfileDocument() const {
    return StyleProfileDocument{
        .version = 1,
        .tone = unlessBlank(styleProfileTone.value()),
        .dictionary = splitTerms(styleProfileDictionaryText.value()),
        .customPrompt = unlessBlank(styleProfileCustomPrompt.value()),
    };
}

// ---- The account's style profiles -----------------------------------------------------------

namespace {

// Both branches set the same six fields, so nothing of the previously loaded profile is left
// behind. Without a summary the revision is cleared too, since the "default" placeholder has none.
void loadStyleProfileIntoEditor(MurlaAppState& state,
                                const std::optional<StyleProfileSummary>& summary) {
    if (!summary) {
        state.activeStyleProfileID.set("default");
        state.activeStyleProfileRevision.set(std::nullopt);
        state.styleProfileName.set("Default");
        state.styleProfileTone.set(std::string());
        state.styleProfileDictionaryText.set(std::string());
        state.styleProfileCustomPrompt.set(std::string());
        return;
    }
    state.activeStyleProfileID.set(summary->id.str());
    state.activeStyleProfileRevision.set(summary->revision);
    state.styleProfileName.set(summary->name.str());
    state.styleProfileTone.set(summary->profile.tone ? summary->profile.tone->str()
                                                     : std::string());
    state.styleProfileDictionaryText.set(joinedLines(summary->profile.dictionary));
    state.styleProfileCustomPrompt.set(
        summary->profile.customPrompt ? summary->profile.customPrompt->str() : std::string());
}

} // namespace

// Loads the account's style profiles and puts the default one (else the first) into the
// editor; a failure ends in styleErrorMessage. Never throws.
Task<void> MurlaAppState::refreshStyleProfiles(bool quiet) {
    // The address is checked before the refreshing flag goes up, so this early return has no flag
    // to lower.
    const std::string baseURL = apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        styleErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    // Stored before the request is made, so the address is kept even when the request fails.
    standardDefaults().set(kAPIBaseURLKey, baseURL);
    // Each return below that finds the object alive has to lower this flag again.
    isRefreshingStyleProfiles.set(true);
    // A quiet refresh leaves an earlier error message standing, but a failure of its own still
    // replaces it.
    if (!quiet) {
        styleErrorMessage.set(std::string());
    }

    // The object may go while the request runs; only a live object is touched afterwards.
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    std::optional<StyleProfilesResponse> response;
    std::string failure;
    try {
        const MurlaAPIClient client = services.makeAPIClient(baseURL);
        // The session supplies the token, so the request is handed over as a callback. It owns a
        // copy of the client and does not depend on this block's locals.
        auto request = cloudSession_->performAuthenticatedCloudRequest(
            [client](std::string token) { return client.styleProfiles(std::move(token)); });
        response = co_await std::move(request);
    } catch (const std::exception& error) {
        // Only a local is written here, because the object may be gone until the lock below has
        // succeeded.
        failure = error.what();
    }
    // Held to the end of the coroutine, which also keeps `this` valid for the plain member uses
    // below.
    auto self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    if (!response) {
        styleErrorMessage.set(failure);
        isRefreshingStyleProfiles.set(false);
        co_return;
    }
    styleProfiles.set(response->profiles);
    const auto& profiles = response->profiles;
    const auto preferred = std::find_if(profiles.begin(), profiles.end(),
                                        [](const StyleProfileSummary& p) { return p.isDefault; });
    std::optional<StyleProfileSummary> toLoad;
    if (preferred != profiles.end()) {
        toLoad = *preferred;
    } else if (!profiles.empty()) {
        toLoad = profiles.front();
    }
    // Replaces whatever the editor held, unsaved edits included. An empty list leaves toLoad empty
    // and resets the editor to the blank default.
    loadStyleProfileIntoEditor(*this, toLoad);
    if (!quiet) {
        showStatus("Style profiles refreshed.");
    }
    isRefreshingStyleProfiles.set(false);
}

// ---- The stored style preset default --------------------------------------------------------

namespace {

// Unlike loadStyleProfileIntoEditor, this leaves the active profile's ID and revision alone: a
// preset changes the editor's content, not which account profile is being edited.
void applyStyleDocumentToEditor(MurlaAppState& state, std::string_view name,
                                const StyleProfileDocument& document) {
    state.styleProfileName.set(StylePresetTextNormalizer::normalizedName(name, "Default"));
    state.styleProfileTone.set(document.tone ? document.tone->str() : std::string());
    state.styleProfileDictionaryText.set(
        joinedLines(StylePresetTextNormalizer::normalizedDictionary(document.dictionary)));
    state.styleProfileCustomPrompt.set(document.customPrompt ? document.customPrompt->str()
                                                             : std::string());
}

// Counterpart of clearActiveStylePresetDefault, over the same two fields and three keys. The
// selected preset and the editor are left to the caller.
void persistActiveStylePresetDefault(MurlaAppState& state, const std::string& id,
                                     const std::string& name,
                                     const StyleProfileDocument& document) {
    state.activeStyleDefaultPresetID.set(id);
    state.activeStyleDefaultPresetName.set(name);
    state.standardDefaults().set(kActivePresetIDKey, id);
    state.standardDefaults().set(kActivePresetNameKey, name);
    try {
        state.standardDefaults().set(kActivePresetDocumentKey,
                                     toBytes(encodeJson(toJson(document))));
    } catch (const EncodingError&) {
        // The stored document stays as it was.
    }
}

} // namespace

// Forgets only the default: the selected preset and the editor's text stay as they are. The
// restore passes false, so its cleanup shows no status message.
void MurlaAppState::clearActiveStylePresetDefault(bool showUserStatus) {
    activeStyleDefaultPresetID.set(std::string());
    activeStyleDefaultPresetName.set(std::string());
    standardDefaults().remove(kActivePresetIDKey);
    standardDefaults().remove(kActivePresetNameKey);
    standardDefaults().remove(kActivePresetDocumentKey);
    if (showUserStatus) {
        showStatus("Style preset default cleared.");
    }
}

// Rejects inconsistent records first, then prefers the stored document, then the catalogue's
// preset, and finally clears what cannot be rebuilt. The stored document comes before the
// catalogue so that its own wording is restored even where the built-in preset reads differently.
void MurlaAppState::restoreActiveStylePresetDefault() {
    const std::string id = standardDefaults().text(kActivePresetIDKey).value_or(std::string());
    const std::string name = standardDefaults().text(kActivePresetNameKey).value_or(std::string());
    const bool hasDocument = standardDefaults().contains(kActivePresetDocumentKey);
    const auto builtIn = StylePresetCatalog::preset(id);

    // The custom ID is exempt because its content comes from the stored document and need not be
    // in the catalogue.
    if (!id.empty() && id != StylePresetCatalog::customID && !builtIn) {
        clearActiveStylePresetDefault(false);
        return;
    }
    if (id.empty() && (hasDocument || !name.empty())) {
        clearActiveStylePresetDefault(false);
        return;
    }

    std::optional<StyleProfileDocument> stored;
    if (const auto data = standardDefaults().data(kActivePresetDocumentKey)) {
        try {
            stored = decodeJson<StyleProfileDocument>(asStringView(*data));
        } catch (const DecodingError&) {
            // Rebuilt from the catalogue below, or removed.
        }
    }
    // Nothing is written back on this path, as the fields now mirror what was just read. An empty
    // name shows as "Default" in the editor, while the default's own name stays empty.
    if (stored) {
        activeStyleDefaultPresetID.set(id);
        activeStyleDefaultPresetName.set(name);
        selectedStylePresetID.set(id);
        applyStyleDocumentToEditor(*this, name.empty() ? std::string_view("Default") : name,
                                   *stored);
        return;
    }
    if (builtIn) {
        selectedStylePresetID.set(builtIn->id.str());
        const StyleProfileDocument document = builtIn->profileDocument();
        applyStyleDocumentToEditor(*this, builtIn->name.str(), document);
        styleErrorMessage.set(std::string());
        // Writes the rebuilt document back, so that once it has been encoded the next restore
        // finds a readable one and takes the stored path.
        persistActiveStylePresetDefault(*this, builtIn->id.str(), builtIn->name.str(), document);
        return;
    }
    // An ID that gets this far is the custom one without a readable document, since unknown and
    // built-in IDs have returned above. With nothing stored at all there is nothing to clear.
    if (!id.empty() || !name.empty() || hasDocument) {
        clearActiveStylePresetDefault(false);
    }
}

// ---- Per-application and per-language overrides ---------------------------------------------

StyleProfileDocument MurlaAppState::activeRewriteStyleProfileDocument(
    std::optional<std::string_view> targetBundleID,
    std::optional<std::string_view> localeIdentifier) const {
    // The editor's document is the base, and the resolver applies the overrides to it. The stored
    // preset default has no separate input here: it counts only through the editor fields that the
    // restore filled. Both the application and the locale may be absent.
    return StyleOverrideResolver::document(
        currentStyleProfileDocument(), perAppStyleDefaults.value(), targetBundleID,
        languageStyleOverrides.value(), styleLanguageOverrideMode.value(),
        selectedStyleLanguageCode.value(), localeIdentifier);
}

} // namespace murla

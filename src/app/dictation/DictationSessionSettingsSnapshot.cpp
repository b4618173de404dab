/*
 * Reduces the settings frozen for one dictation to the part a pending cloud job stores. The
 * dictionaries of the style and of the user are joined into one list, which is then cleaned and
 * cut to fixed limits for the recogniser. Because the limits favour what comes first, the order in
 * which the lists are joined decides which terms survive.
 */
#include "app/dictation/DictationSessionSettingsSnapshot.hpp"

#include "base/Unicode.hpp"

#include <set>

namespace murla {

namespace {

constexpr std::size_t kMaximumTerms = 32;
constexpr std::size_t kMaximumTermUnits = 50;
constexpr std::size_t kMaximumTotalUnits = 512;

bool hasControlCharacter(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        // The call moves index past the scalar it returns, which is what brings the loop to its
        // end.
        const char32_t scalar = unicode::nextScalar(text, index);
        // General category Cc.
        if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) {
            return true;
        }
    }
    return false;
}

// The longest run of whole characters from the start within `limit` UTF-16 units.
std::string prefixWithin(std::string_view text, std::size_t limit) {
    std::size_t units = 0;
    std::size_t bytes = 0;
    for (const auto cluster : unicode::graphemes(text)) {
        const std::size_t length = unicode::utf16Length(cluster);
        // Stops at the first cluster that does not fit, so none is split. With a limit of 50 and
        // 49 units taken, a cluster of two units would make 51 and the result keeps 49.
        if (units + length > limit) {
            break;
        }
        units += length;
        bytes += cluster.size();
    }
    return std::string(text.substr(0, bytes));
}

std::vector<std::string> texts(const std::vector<Text>& list) {
    std::vector<std::string> out;
    for (const auto& text : list) {
        out.push_back(text.str());
    }
    return out;
}

} // namespace

std::vector<std::string> DictationSessionSettingsSnapshot::normalizedRecognitionTerms(
    const std::vector<std::string>& terms) {
    std::vector<std::string> accepted;
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const auto& raw : terms) {
        // Counts accepted terms only: a term that was skipped takes none of the 32 places.
        if (accepted.size() >= kMaximumTerms) {
            break;
        }
        // The bytes are repaired first so that the later steps work on valid UTF-8. NFC makes
        // composed and decomposed spellings of a term equal for the duplicate check.
        const std::string term = unicode::nfc(unicode::trim(unicode::repairUtf8(raw)));
        if (term.empty() || hasControlCharacter(term)) {
            continue;
        }
        std::string prefix = prefixWithin(term, kMaximumTermUnits);
        // The prefix is empty when the first cluster alone is over the limit. Duplicates are
        // compared after the cut, so two long terms with the same kept start count as one.
        if (prefix.empty() || !seen.insert(unicode::toLower(prefix)).second) {
            continue;
        }
        // A term over the budget still counts as seen: a later case variant of it stays out.
        const std::size_t length = unicode::utf16Length(prefix);
        // Skips instead of stopping, as a shorter term may still fit: at 500 units a term of 20 is
        // left out, and a later one of 12 fills the 512.
        if (total + length > kMaximumTotalUnits) {
            continue;
        }
        total += length;
        accepted.push_back(std::move(prefix));
    }
    return accepted;
}

PendingCloudVoiceSettingsSnapshot DictationSessionSettingsSnapshot::durableCloudSettings() const {
    PendingCloudVoiceSettingsSnapshot out;
    out.postProcessingMode = postProcessingMode;
    if (transcriptionModel) {
        out.transcriptionModelID = transcriptionModel->record.id;
    }
    if (rewriteModel) {
        out.rewriteModelID = rewriteModel->record.id;
    }
    if (transcriptionLanguageCode) {
        out.languageCode = Text(*transcriptionLanguageCode);
    }
    if (styleProfileID) {
        out.styleProfileID = Text(*styleProfileID);
    }
    out.styleProfileRevision = styleProfileRevision;
    std::vector<std::string> terms;
    if (styleProfile) {
        // The counts are the full dictionary sizes, taken before cleaning, so they can exceed the
        // number of recognition terms stored.
        out.styleDictionaryTermCount = static_cast<std::int64_t>(styleProfile->dictionary.size());
        terms = texts(styleProfile->dictionary);
    }
    if (personalDictionary) {
        out.personalDictionaryTermCount =
            static_cast<std::int64_t>(personalDictionary->preferredTerms.size() +
                                      personalDictionary->neverCorrectTerms.size());
        for (const auto& list :
             {personalDictionary->preferredTerms, personalDictionary->neverCorrectTerms}) {
            for (const auto& term : list) {
                terms.push_back(term.str());
            }
        }
    }
    std::vector<Text> recognition;
    for (auto& term : normalizedRecognitionTerms(terms)) {
        recognition.emplace_back(std::move(term));
    }
    out.recognitionTerms = std::move(recognition);
    // Only a native dictation is rewritten in the user's style.
    if (postProcessingMode == DictationPostProcessingMode::native) {
        out.styleProfile = styleProfile;
    }
    out.historyEnabled = historyEnabled;
    out.audioRetentionEnabled = audioRetentionEnabled;
    out.retentionDays = retentionDays;
    return out;
}

} // namespace murla

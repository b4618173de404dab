/*
 * Builds settings payloads in memory, either as one fixed sample or at random from a seed. The
 * helpers at and voiceRecord supply times and history records to both. The generator puts texts,
 * style documents and whole payloads together, drawing each choice through pick from a single
 * random engine. The order of draws therefore decides the values: adding or moving one changes
 * what follows it for the same seed.
 */
#pragma once

// Payloads for the settings-archive tests: the documented sample (whose canonical bytes are
// checked in as fixtures/payload.canonical.json) and generated documents full of the texts that
// normalisers get wrong: blank runs, line breaks, slashes, combining marks, emoji, cuts that land
// on a blank.

#include "core/archive/ManualExportImportPayload.hpp"

#include <random>
#include <string>
#include <vector>

namespace murla::test {

// For literals known to be valid: the parse result is dereferenced unchecked, so a malformed text
// is undefined behaviour, not a test failure.
inline Timestamp at(const char* iso8601) {
    return *parseIso8601Tolerant(iso8601);
}

inline VoiceSessionMetadata voiceRecord(const char* startedAt, const char* endedAt) {
    VoiceSessionMetadata record;
    // A constant id, so the records of a generated history all share it and cannot be told apart
    // by it.
    record.sessionID = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.startedAt = at(startedAt);
    record.endedAt = at(endedAt);
    // The durations are constants and are not computed from the two arguments. They fit the
    // sample's span of three seconds, but not the shifted times of generated records.
    record.durationSeconds = 3;
    record.preciseDurationSeconds = 3.25;
    record.peakLevel = 0.5f;
    record.averageLevel = 0.1f;
    record.hadAudio = true;
    // Filled by position, with the precise duration and both levels repeated from the fields
    // above; change them together.
    record.audioActivity = {VoiceAudioActivityKind::usable, 3.25, 0.5f, 0.1f, 12, 40};
    record.hardDurationCapSeconds = 600;
    record.status = VoiceSessionStatus::completed;
    record.provider = Text("local/whisper");
    record.cloudJobID = Text("job-1");
    record.audioFilePath = Text("/home/u/.local/share/Murla/a.wav");
    record.transcriptFilePath = Text("/home/u/t.txt");
    record.rawAudioRetained = true;
    return record;
}

// The sample as a user's settings would hold it, before normalisation.
inline ManualExportImportPayload samplePayload() {
    ManualExportImportPayload payload;
    payload.version = 1;
    payload.exportedAt = at("2026-03-01T12:00:00.750Z");
    payload.scopes = {ManualExportImportScope::voiceHistory};

    ManualExportImportStyleProfile profile;
    // Leading, trailing and doubled blanks, a slash and a line break in one name give
    // normalisation something to do in each respect.
    profile.name = "  Work /\n Email ";
    profile.selectedPresetID = Text(" preset-1 ");
    profile.document.version = 3;
    profile.document.tone = Text(" Friendly   tone ");
    profile.document.dictionary = {"Murla", "murla", "Linux"};
    PerAppStyleDefaultDocument mail;
    mail.bundleID = " Com.Example.Mail ";
    profile.perAppDefaults = {mail};
    profile.languageMode = StyleLanguageOverrideMode::selectedLanguage;
    profile.selectedLanguageCode = "DE";
    payload.styleProfile = profile;

    PersonalDictionaryDocument dictionary;
    // Two terms differ just in case, and SYSTEMD meets systemd in the opposite list, so the sample
    // holds a duplicate and a conflict that an exact comparison would miss.
    dictionary.preferredTerms = {"Kubernetes", "kubernetes", "SYSTEMD"};
    dictionary.neverCorrectTerms = {"systemd"};
    payload.personalDictionary = dictionary;

    payload.mobileSettings = ManualExportImportMobileSettings(" DE ", "es-MX", true, false, true);
    // The braces deduce a vector with this record as its one element.
    payload.voiceHistory = std::vector{voiceRecord("2026-03-01T11:59:00Z", "2026-03-01T11:59:03Z")};
    return payload;
}

// Seeded generator of payloads whose texts stress the normalisers.
class PayloadGenerator {
public:
    explicit PayloadGenerator(unsigned seed) : random_(seed) {}

    // The limit counts pieces, not characters, and the long run below comes on top of it. The
    // result may be empty.
    std::string text(std::size_t maximumPieces = 40) {
        // The same accented letter occurs both as e with a combining mark and as the single
        // character U+00E9. The emoji is three code points joined into one visible character, and
        // U+00A0, U+2028 and U+3000 are blanks or breaks outside ASCII.
        static const std::vector<std::string> pieces{
            "a",      "Z",       " ",
            "  ",     "\n",      "\t",
            "/",      "e\u0301", "\U0001F469\u200D\U0001F4BB",
            "\u00A0", "\u2028",  "x",
            "DE",     "en",      "com.",
            "Mail",   ",",       "\r\n",
            "\u3000", "\u00E9"};
        std::string out;
        // The added one makes the maximum itself reachable, since pick excludes its bound.
        const std::size_t count = pick(maximumPieces + 1);
        for (std::size_t i = 0; i < count; ++i) {
            out += pieces[pick(pieces.size())];
        }
        // Now and then a long run, so that the cuts at 60, 80, 120 and 160 characters land on
        // blanks, marks and clusters.
        if (pick(4) == 0) {
            const std::string unit = pieces[pick(pieces.size())];
            // The length, 0 to 199, is drawn once and counted down. Blanks fall where the
            // remaining count is a multiple of 7: from 15 they come at 14 and 7, and the run ends
            // in six units.
            for (std::size_t i = pick(200); i > 0; --i) {
                out += i % 7 == 0 ? " " : unit;
            }
        }
        return out;
    }

    std::vector<Text> texts(std::size_t maximumCount) {
        std::vector<Text> out;
        for (std::size_t i = pick(maximumCount + 1); i > 0; --i) {
            out.emplace_back(text(8));
        }
        return out;
    }

    std::optional<Text> maybeText() {
        // About one in three is absent. A present text can still be empty, so both cases occur.
        if (pick(3) == 0) {
            return std::nullopt;
        }
        return Text(text());
    }

    StyleProfileDocument document() {
        StyleProfileDocument document;
        document.version = static_cast<std::int64_t>(pick(3));
        document.tone = maybeText();
        // The number is an upper limit, not a size: usually 0 to 6 entries, and in one draw out of
        // ten 0 to 45.
        document.dictionary = texts(pick(10) == 0 ? 45 : 6);
        document.customPrompt = maybeText();
        return document;
    }

    ManualExportImportPayload payload() {
        // Mixes plain codes with padded, oddly cased, regional, unknown and empty ones.
        static const std::vector<std::string> codes{"en", " DE", "fr\n", "xx", "pt-BR", "", "Ja"};
        ManualExportImportPayload payload;
        payload.version = 1;
        // Spreads the export time over 10,000,000 milliseconds, a little under three hours, so
        // fractions of a second occur.
        payload.exportedAt =
            Timestamp(std::chrono::milliseconds(1'700'000'000'000 + pick(10'000'000)));
        // The four sections are drawn independently, so a payload may lack any of them or all.
        if (pick(4) != 0) {
            ManualExportImportStyleProfile profile;
            profile.name = text();
            profile.selectedPresetID = maybeText();
            profile.activeDefaultPresetID = maybeText();
            profile.activeDefaultPresetName = maybeText();
            profile.document = document();
            for (std::size_t i = pick(pick(10) == 0 ? 45 : 5); i > 0; --i) {
                PerAppStyleDefaultDocument entry;
                // With 60 numbered names and up to 44 entries, repeated bundle ids are likely in
                // long lists.
                entry.bundleID =
                    pick(3) == 0 ? Text(text(3)) : Text("com.app" + std::to_string(pick(60)));
                entry.appName = text();
                entry.presetName = text();
                entry.profileDocument = document();
                profile.perAppDefaults.push_back(entry);
            }
            for (std::size_t i = pick(6); i > 0; --i) {
                LanguageStyleOverrideDocument entry;
                entry.languageCode = codes[pick(codes.size())];
                entry.languageName = text();
                entry.profileDocument = document();
                profile.languageOverrides.push_back(entry);
            }
            // Draws the values 0, 1 and 2; a further mode would need a larger bound to be covered.
            profile.languageMode = static_cast<StyleLanguageOverrideMode>(pick(3));
            // Drawn regardless of the mode, so a code may be selected in a mode that does not call
            // for one.
            profile.selectedLanguageCode = codes[pick(codes.size())];
            payload.styleProfile = profile;
        }
        if (pick(4) != 0) {
            PersonalDictionaryDocument dictionary;
            dictionary.preferredTerms = texts(pick(10) == 0 ? 90 : 10);
            dictionary.neverCorrectTerms = texts(20);
            dictionary.isCaseSensitive = pick(2) == 0;
            payload.personalDictionary = dictionary;
        }
        if (pick(3) != 0) {
            ManualExportImportMobileSettings settings;
            settings.sourceLanguageCode = codes[pick(codes.size())];
            settings.targetLanguageCode = codes[pick(codes.size())];
            settings.encodesIgnoreSmallFixes = pick(2) == 0;
            payload.mobileSettings = settings;
        }
        if (pick(3) != 0) {
            std::vector<VoiceSessionMetadata> history;
            for (std::size_t i = pick(pick(10) == 0 ? 130 : 5); i > 0; --i) {
                // Both times start equal and are then moved separately by 0 to 49 seconds, so a
                // record may end before it starts. With up to 129 records on 50 possible seconds,
                // equal start times occur as well.
                auto record = voiceRecord("2026-03-01T11:00:00Z", "2026-03-01T11:00:00Z");
                record.startedAt += std::chrono::seconds(pick(50));
                record.endedAt += std::chrono::seconds(pick(50));
                // Runs from 0 to 999/997, so it can slightly exceed 1, and most of these fractions
                // have no exact float form.
                record.peakLevel = static_cast<float>(pick(1000)) / 997.0f;
                history.push_back(record);
            }
            payload.voiceHistory = history;
        }
        return payload;
    }

    // Gives 0 to bound - 1, each equally likely. The bound must be at least 1: with 0 the
    // subtraction wraps and the draw covers the whole range of size_t. The standard does not fix
    // how the distribution maps engine output, so a seed may give other payloads with another
    // standard library.
    std::size_t pick(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

private:
    std::mt19937 random_;
};

} // namespace murla::test

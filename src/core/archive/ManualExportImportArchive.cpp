/*
 * Summarises an export payload ahead of an import and converts that summary to and from JSON. The
 * constructor works on a normalised copy, so the figures leave out what normalisation drops.
 * Decoding restores the stored figures and does not recompute them.
 */
#include "core/archive/ManualExportImportArchive.hpp"

#include "base/JsonCoding.hpp"
#include "base/Unicode.hpp"

namespace murla {

// ---- preview ---------------------------------------------------------------------------------

ManualExportImportPreview::ManualExportImportPreview(const ManualExportImportPayload& payload,
                                                     bool canImportVoiceHistory_)
    : canImportVoiceHistory(canImportVoiceHistory_) {
    // Counting before this step would include duplicate terms and history records beyond the
    // limit.
    const ManualExportImportPayload normalized = payload.normalized();
    scopes = normalized.scopes;
    hasStyleProfile = normalized.styleProfile.has_value();
    if (normalized.styleProfile) {
        styleProfileName = normalized.styleProfile->name;
    }
    if (normalized.personalDictionary) {
        preferredTermCount =
            static_cast<std::int64_t>(normalized.personalDictionary->preferredTerms.size());
        neverCorrectTermCount =
            static_cast<std::int64_t>(normalized.personalDictionary->neverCorrectTerms.size());
    }
    if (normalized.voiceHistory) {
        // Absent and empty history both count as 0, and then no reason for skipping is given.
        archiveVoiceHistoryCount = static_cast<std::int64_t>(normalized.voiceHistory->size());
    }
    // The reason is set only when there is something to skip: 3 records with import off set it, 0
    // records do not.
    if (archiveVoiceHistoryCount > 0 && !canImportVoiceHistory) {
        voiceHistorySkippedReason = Text(voiceHistorySkippedText);
    }
}

OrderedJson toJson(const ManualExportImportPreview& preview) {
    OrderedJson json = OrderedJson::object();
    json["scopes"] = jsonScopes(preview.scopes);
    putOptional(json, "styleProfileName", preview.styleProfileName);
    json["hasStyleProfile"] = preview.hasStyleProfile;
    json["preferredTermCount"] = preview.preferredTermCount;
    json["neverCorrectTermCount"] = preview.neverCorrectTermCount;
    json["archiveVoiceHistoryCount"] = preview.archiveVoiceHistoryCount;
    json["canImportVoiceHistory"] = preview.canImportVoiceHistory;
    putOptional(json, "voiceHistorySkippedReason", preview.voiceHistorySkippedReason);
    return json;
}

void fromJson(const JsonReader& reader, ManualExportImportPreview& preview) {
    // The two optional texts may be missing; the other members are required. Nothing checks that
    // the counts, flags and scopes agree with one another.
    preview.scopes = requireScopes(reader, "scopes");
    preview.styleProfileName = reader.optionalText("styleProfileName");
    preview.hasStyleProfile = reader.requireBool("hasStyleProfile");
    preview.preferredTermCount = reader.requireInt64("preferredTermCount");
    preview.neverCorrectTermCount = reader.requireInt64("neverCorrectTermCount");
    preview.archiveVoiceHistoryCount = reader.requireInt64("archiveVoiceHistoryCount");
    preview.canImportVoiceHistory = reader.requireBool("canImportVoiceHistory");
    preview.voiceHistorySkippedReason = reader.optionalText("voiceHistorySkippedReason");
}

} // namespace murla

// The strict JSON reader and every record read from the network or from local files. The first
// byte picks the record (modulo the table size), the rest is the JSON text. Entries are only ever
// appended, so the corpus keeps its meaning.
//
// Promises: parsing and decoding fail only with DecodingError; a decoded record encodes, and the
// encoded text decodes again to an equal record; a parsed document re-encodes (in every encoder
// mode) to text that parses to an equal document.

#include "FuzzTarget.hpp"
#include "base/Json.hpp"

#include "core/account/AccountDeleteResponse.hpp"
#include "core/account/AccountSettingsCache.hpp"
#include "core/account/AccountSettingsRecords.hpp"
#include "core/account/AccountUsageResponse.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/archive/ManualExportImportArchive.hpp"
#include "core/archive/ServerSyncRecords.hpp"
#include "core/models/LocalModelEvaluationCatalog.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/models/ModelRegistryTrustEvaluator.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "core/rewrite/preview/RewritePreviewFormatPreservingReconstruction.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionDiagnostics.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedApplyAvailability.hpp"
#include "core/storage/VoiceActivityAssessment.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "core/styles/StyleOverrideRouting.hpp"
#include "core/styles/StylePresetCatalog.hpp"
#include "core/vocabulary/CloudAuthDescriptor.hpp"
#include "core/vocabulary/ProtectedSpan.hpp"
#include "core/vocabulary/WritingAction.hpp"
#include "core/wire/AuthConfigResponse.hpp"
#include "core/wire/AuthSessionRecords.hpp"
#include "core/wire/CloudRewrite.hpp"
#include "core/wire/CloudVoiceJobRecords.hpp"
#include "core/wire/Feedback.hpp"
#include "core/wire/ModelRegistry.hpp"
#include "core/wire/ProviderResultMetadata.hpp"
#include "core/wire/StyleFeedbackSuggestion.hpp"
#include "core/wire/StyleProfileDocument.hpp"
#include "core/wire/StyleProfilePatch.hpp"
#include "core/wire/StyleProfiles.hpp"
#include "integration/document/RichEditScript.hpp"
#include "integration/document/RichSelectionDocument.hpp"

#include <array>

namespace murla::fuzz {
namespace {

// Parses the text once, then puts the resulting document through the encoder and the parser again
// under four option combinations. Only the first parse may refuse: its DecodingError ends the run
// quietly, while an error from a later parse leaves this function uncaught, because by then the
// text is the encoder's own.
void jsonRoundTrip(std::string_view text) {
    // Declared outside the try block so that the checks below can sit outside it too; inside, the
    // catch would also swallow a DecodingError raised by re-reading encoded text.
    OrderedJson document;
    try {
        document = parseJson(text);
    } catch (const DecodingError&) {
        return;
    }
    // The loops run unsorted with plain slashes, unsorted with escaped slashes, then both again
    // with sorted keys, so a fault tied to one pairing of options is reached by the same input.
    for (const bool sorted : {false, true}) {
        for (const bool escapeSlash : {false, true}) {
            // Each pass encodes the original document, not the previous pass's result, so a
            // difference belongs to this option pair alone.
            const std::string encoded =
                encodeJson(document, {.escapeSlash = escapeSlash, .sortKeys = sorted});
            const OrderedJson again = parseJson(encoded);
            // Sorted output may list members in another order than the input did: {"b":1,"a":2} is
            // written with "a" first. Both sides therefore go through toSorted before they are
            // compared. The conditional binds more loosely than ==, so each branch is a complete
            // comparison.
            require(sorted ? toSorted(again) == toSorted(document) : again == document,
                    "a parsed document re-encodes to an equal document");
        }
    }
}

// A record type needs a default constructor, assignment, ==, and support in decodeJson and toJson
// before it can enter the table. Records are compared, not texts, so input whose spacing or member
// order differs from the encoder's still passes when the values agree.
template <class Record> void recordRoundTrip(std::string_view text) {
    Record record;
    try {
        // decodeJson takes the raw text, so this one call covers both text that is not JSON and
        // JSON that does not fit the record; DecodingError ends the run for either.
        record = decodeJson<Record>(text);
    } catch (const DecodingError&) {
        return;
    }
    const std::string encoded = encodeJson(toJson(record));
    // The reference is the decoded record, not the input. A value that toJson loses or alters
    // shows up as an inequality here, or as a DecodingError that nothing catches. Something the
    // first decode already dropped does not show, since it is missing from both sides.
    require(decodeJson<Record>(encoded) == record, "a decoded record survives encode and decode");
}

using Reader = void (*)(std::string_view);

// The position in this list is the selector: with 115 entries, first byte 0 runs jsonRoundTrip, 12
// reads CloudAuthSession, and 127 reads it too because 127 % 115 = 12. Inserting, removing or
// reordering entries would silently point stored inputs at other readers. The array's type and
// size are deduced from the entries, so each must have the same signature, taking a string_view
// and returning void. One byte can select at most 256 entries.
constexpr std::array kReaders{
    &jsonRoundTrip,
    &recordRoundTrip<AuthConfigResponse>,
    &recordRoundTrip<AuthLegalDocuments>,
    &recordRoundTrip<AuthProviderLaunchGate>,
    &recordRoundTrip<AuthProvidersConfig>,
    &recordRoundTrip<AuthRefreshRequest>,
    &recordRoundTrip<AuthSessionExchangeRequest>,
    &recordRoundTrip<AuthSessionResponse>,
    &recordRoundTrip<AuthSignOutRequest>,
    &recordRoundTrip<AuthSignOutResponse>,
    &recordRoundTrip<ClerkAuthProviderConfig>,
    &recordRoundTrip<CloudAuthDescriptor>,
    &recordRoundTrip<CloudAuthSession>,
    &recordRoundTrip<CloudRewriteRequest>,
    &recordRoundTrip<CloudRewriteResponse>,
    &recordRoundTrip<CloudRewriteTransparency>,
    &recordRoundTrip<CloudRewriteUsage>,
    &recordRoundTrip<CloudSessionRequest>,
    &recordRoundTrip<CloudVoiceJobCreateResponse>,
    &recordRoundTrip<CloudVoiceJobError>,
    &recordRoundTrip<CloudVoiceJobRequest>,
    &recordRoundTrip<CloudVoiceJobStatusResponse>,
    &recordRoundTrip<CloudVoiceModelAttribution>,
    &recordRoundTrip<CloudVoicePolishUsage>,
    &recordRoundTrip<CloudVoiceUploadInfo>,
    &recordRoundTrip<CloudVoiceUploadResponse>,
    &recordRoundTrip<CloudVoiceUsage>,
    &recordRoundTrip<DiffHunk>,
    &recordRoundTrip<DiffToken>,
    &recordRoundTrip<FeedbackRequest>,
    &recordRoundTrip<FeedbackResponse>,
    &recordRoundTrip<GuidedStylePresetDraft>,
    &recordRoundTrip<LanguageStyleOverrideDocument>,
    &recordRoundTrip<LocalModelEvaluationProfile>,
    &recordRoundTrip<LocalModelManifest>,
    &recordRoundTrip<LocalModelRecord>,
    &recordRoundTrip<ModelRegistryEntry>,
    &recordRoundTrip<ModelRegistryResponse>,
    &recordRoundTrip<ModelRegistrySignature>,
    &recordRoundTrip<ModelRegistrySignedPayload>,
    &recordRoundTrip<PerAppStyleDefaultDocument>,
    &recordRoundTrip<PersonalDictionaryDocument>,
    &recordRoundTrip<ProcessVoiceJobRequest>,
    &recordRoundTrip<ProcessVoiceJobResponse>,
    &recordRoundTrip<ProtectedSpan>,
    &recordRoundTrip<ProviderCapabilityMetadata>,
    &recordRoundTrip<ProviderCostEstimate>,
    &recordRoundTrip<ProviderFallbackAttempt>,
    &recordRoundTrip<ProviderFallbackMetadata>,
    &recordRoundTrip<ProviderPromptContractMetadata>,
    &recordRoundTrip<ProviderResultMetadata>,
    &recordRoundTrip<RewritePreviewApplyAvailabilityDiagnosticPlan>,
    &recordRoundTrip<RewritePreviewFormatPreservingReconstructionResult>,
    &recordRoundTrip<RewritePreviewReconstructionCapabilityPlan>,
    &recordRoundTrip<RewritePreviewReconstructionCapabilitySummary>,
    &recordRoundTrip<RewritePreviewReconstructionDiagnosticPlan>,
    &recordRoundTrip<RewritePreviewReconstructionRouteDiagnosticPlan>,
    &recordRoundTrip<RewritePreviewReconstructionRoutePlan>,
    &recordRoundTrip<RewritePreviewRoutedReconstructionDiagnosticPlan>,
    &recordRoundTrip<StyleFeedbackRequest>,
    &recordRoundTrip<StyleFeedbackResponse>,
    &recordRoundTrip<StyleFeedbackSuggestion>,
    &recordRoundTrip<StyleFeedbackUsage>,
    &recordRoundTrip<StyleLabExample>,
    &recordRoundTrip<StyleLanguageOption>,
    &recordRoundTrip<StylePreset>,
    &recordRoundTrip<StyleProfileDocument>,
    &recordRoundTrip<StyleProfilePatch>,
    &recordRoundTrip<StyleProfilePutRequest>,
    &recordRoundTrip<StyleProfilePutResponse>,
    &recordRoundTrip<StyleProfileSummary>,
    &recordRoundTrip<StyleProfilesResponse>,
    &recordRoundTrip<TranslationDirection>,
    &recordRoundTrip<TranslationLanguagePair>,
    &recordRoundTrip<WritingActionRequest>,
    &recordRoundTrip<AccountDeleteResponse>,
    &recordRoundTrip<AccountDictationSettings>,
    &recordRoundTrip<AccountSettingsCacheEntry>,
    &recordRoundTrip<AccountSettingsOwnerScope>,
    &recordRoundTrip<AccountSettingsPutRequest>,
    &recordRoundTrip<AccountSettingsRecord>,
    &recordRoundTrip<AccountSettingsResponse>,
    &recordRoundTrip<AccountUsageLimits>,
    &recordRoundTrip<AccountUsagePeriod>,
    &recordRoundTrip<AccountUsageResponse>,
    &recordRoundTrip<AccountUsageTotals>,
    &recordRoundTrip<CloudEntitlementSnapshot>,
    &recordRoundTrip<CloudOperationalCapabilities>,
    &recordRoundTrip<CloudOperationalCapability>,
    &recordRoundTrip<CloudQuotaSnapshot>,
    &recordRoundTrip<CloudSessionResponse>,
    &recordRoundTrip<ProtectedObject>,
    &recordRoundTrip<RichBlock>,
    &recordRoundTrip<RichEditOperation>,
    &recordRoundTrip<RichEditScript>,
    &recordRoundTrip<RichLinkMap>,
    &recordRoundTrip<RichRunStyle>,
    &recordRoundTrip<RichSelectionDocument>,
    &recordRoundTrip<RichStructuralInvariantRecord>,
    &recordRoundTrip<RichTextRun>,
    &recordRoundTrip<VoiceActivityAssessment>,
    &recordRoundTrip<VoiceSessionMetadata>,
    &recordRoundTrip<ManualExportImportPayload>,
    &recordRoundTrip<ManualExportImportStyleProfile>,
    &recordRoundTrip<ManualExportImportMobileSettings>,
    &recordRoundTrip<ManualExportImportEnvelope>,
    &recordRoundTrip<ManualExportImportPreview>,
    &recordRoundTrip<CloudKitPrivateSyncSnapshot>,
    &recordRoundTrip<CloudKitPrivateSyncEnvelope>,
    &recordRoundTrip<MurlaServerSyncSnapshot>,
    &recordRoundTrip<MurlaServerSyncEnvelope>,
    &recordRoundTrip<MurlaServerSyncSettingsRecord>,
    &recordRoundTrip<MurlaServerSyncGetResponse>,
    &recordRoundTrip<MurlaServerSyncPutRequest>,
    &recordRoundTrip<MurlaServerSyncPutResponse>,
};

} // namespace
} // namespace murla::fuzz

MURLA_FUZZ_TARGET(Records) {
    // data[0] and subspan(1) both need at least one byte. An input of exactly one byte goes on,
    // and its reader gets an empty text.
    if (data.empty()) {
        return;
    }
    const auto& readers = murla::fuzz::kReaders;
    // The modulo keeps the index below the table size whatever the byte. A bare JSON object used
    // as input loses its opening brace to the selector: '{' is 123, and 123 % 115 = 8 picks
    // AuthSignOutRequest.
    readers[data[0] % readers.size()](murla::fuzz::asText(data.subspan(1)));
}

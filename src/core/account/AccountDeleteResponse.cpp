/*
 * Reads and writes the answer to an account deletion and picks the sentence shown for it. Both
 * message functions take their outcome from deletionOutcomeOf, so they agree on what happened and
 * differ only in whether they say that this computer is signed out. The two JSON functions must
 * keep the same key names.
 */
#include "core/account/AccountDeleteResponse.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

namespace {

// Worked out from the response on each call and never stored in it.
enum class DeletionOutcome { pendingCleanup, nothingRemained, complete };

// Looks at neither ok nor deleted, so a refused deletion would also get one of the success texts;
// the caller checks ok first. A response with both "pending_cleanup" and "account_not_found"
// counts as pendingCleanup, so the user still learns that work remains.
DeletionOutcome deletionOutcomeOf(const AccountDeleteResponse& result) {
    if (result.cleanupIsPending()) {
        return DeletionOutcome::pendingCleanup;
    }
    if (result.reason && result.reason->str() == "account_not_found") {
        return DeletionOutcome::nothingRemained;
    }
    // Also reached when status and reason are absent or hold other values, so a value this code
    // does not know gets the plain completion text.
    return DeletionOutcome::complete;
}

} // namespace

// An absent status counts as not pending.
bool AccountDeleteResponse::cleanupIsPending() const {
    return status && status->str() == "pending_cleanup";
}

// The view points at a string literal, so it stays valid after the response is gone.
std::string_view accountDeletionCompletionMessage(const AccountDeleteResponse& result) {
    switch (deletionOutcomeOf(result)) {
    case DeletionOutcome::pendingCleanup:
        return "Your Murla account is deleted and this computer is signed out. Remaining cloud or "
               "identity-provider cleanup is still pending and will continue automatically.";
    case DeletionOutcome::nothingRemained:
        return "No Murla account data remained. This computer is signed out.";
    case DeletionOutcome::complete:
        // Leaves the switch for the return below it. With no default label, a compiler can warn
        // when a new outcome is not handled.
        break;
    }
    return "Your Murla account deletion is complete. This computer is signed out.";
}

// For use when the sign-out cannot be claimed. The wording is separate from the function above, so
// a changed sentence has to be changed in both.
std::string_view accountDeletionServerStatusMessage(const AccountDeleteResponse& result) {
    switch (deletionOutcomeOf(result)) {
    case DeletionOutcome::pendingCleanup:
        return "Your Murla account is deleted. Remaining cloud or identity-provider cleanup is "
               "still pending and will continue automatically.";
    case DeletionOutcome::nothingRemained:
        return "No Murla account data remained.";
    case DeletionOutcome::complete:
        break;
    }
    return "Your Murla account deletion is complete.";
}

OrderedJson toJson(const AccountDeleteResponse& result) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = result.ok;
    json["deleted"] = result.deleted;
    // These fields may hold no value, unlike the two above. For the counters this keeps "not
    // reported" apart from a reported 0.
    putOptional(json, "idempotent", result.idempotent);
    putOptional(json, "deletion_id", result.deletionID);
    putOptional(json, "status", result.status);
    putOptional(json, "reason", result.reason);
    putOptional(json, "deleted_audio_objects", result.deletedAudioObjects);
    putOptional(json, "skipped_audio_objects", result.skippedAudioObjects);
    putOptional(json, "deleted_orphan_uploads", result.deletedOrphanUploads);
    putOptional(json, "skipped_orphan_uploads", result.skippedOrphanUploads);
    putOptional(json, "clerk_session_revoked", result.clerkSessionRevoked);
    putOptional(json, "provider_session_revoke_error", result.providerSessionRevokeError);
    putOptional(json, "deleted_provider_accounts", result.deletedProviderAccounts);
    putOptional(json, "pending_provider_accounts", result.pendingProviderAccounts);
    return json;
}

// Only ok and deleted are required. The fields are assigned one by one, so if a read throws, the
// ones before it have already been overwritten; a caller should not use the result then.
void fromJson(const JsonReader& reader, AccountDeleteResponse& result) {
    result.ok = reader.requireBool("ok");
    result.deleted = reader.requireBool("deleted");
    result.idempotent = reader.optionalBool("idempotent");
    result.deletionID = reader.optionalText("deletion_id");
    result.status = reader.optionalText("status");
    result.reason = reader.optionalText("reason");
    // No range check is made on the counters here; they are stored as the reader returns them.
    result.deletedAudioObjects = reader.optionalInt64("deleted_audio_objects");
    result.skippedAudioObjects = reader.optionalInt64("skipped_audio_objects");
    result.deletedOrphanUploads = reader.optionalInt64("deleted_orphan_uploads");
    result.skippedOrphanUploads = reader.optionalInt64("skipped_orphan_uploads");
    result.clerkSessionRevoked = reader.optionalBool("clerk_session_revoked");
    result.providerSessionRevokeError = reader.optionalText("provider_session_revoke_error");
    result.deletedProviderAccounts = reader.optionalInt64("deleted_provider_accounts");
    result.pendingProviderAccounts = reader.optionalInt64("pending_provider_accounts");
}

} // namespace murla

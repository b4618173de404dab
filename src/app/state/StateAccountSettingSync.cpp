// The account's dictation setting: the two authenticated requests behind it, and the forwards to
// the flow object that keeps the mode in step with the server's record.

#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "base/Uri.hpp"

namespace murla {

// Forwards to the flow object, which does the watching. No state of its own is kept here, and the
// pointer is used without a null check, so `accountSettingsSync_` must be set before this or the
// forwards below are called.
void MurlaAppState::observeAccountDictationSetting() {
    accountSettingsSync_->observeMode();
}

// A plain function that passes on the flow's task, not a coroutine, so `accountSettingsSync_` is
// dereferenced at the call itself and not at the first await.
Task<void> MurlaAppState::refreshAccountDictationSettings() {
    return accountSettingsSync_->refresh();
}

void MurlaAppState::scheduleAccountDictationSettingsSave() {
    accountSettingsSync_->scheduleSave();
}

void MurlaAppState::resetAccountDictationSettingsSynchronization() {
    accountSettingsSync_->reset();
}

void MurlaAppState::activateAccountDictationSettingsScope(
    const std::optional<CloudAuthSession>& session) {
    accountSettingsSync_->activate(session);
}

// Returns a reference to what the flow object hands out. Copy it before holding it across a
// suspension or a change of scope.
const std::optional<AccountSettingsOwnerScope>&
MurlaAppState::activeAccountSettingsOwnerScope() const {
    return accountSettingsSync_->activeOwnerScope();
}

// ---- Requests --------------------------------------------------------------------------------

Task<AccountSettingsRecord> MurlaAppState::fetchAccountSettingsRecord() {
    const std::string baseURL = apiBaseURLString.value();
    // An empty or unparsable address ends the request before a client is made or a token asked
    // for.
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    // The lambda below holds the client by reference, so the client has to stay a local of this
    // coroutine until the await has finished.
    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    auto request = performAuthenticatedCloudRequest(
        [&client](std::string token) { return client.accountSettings(std::move(token)); });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

Task<AccountSettingsRecord>
MurlaAppState::putAccountDictationSettings(DictationPostProcessingMode mode,
                                           std::int64_t expectedRevision) {
    const std::string baseURL = apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    // The caller names the revision it believes is current, and it travels with the mode. Both
    // `body` and `client` are captured by reference and must outlive the await.
    const AccountSettingsPutRequest body{.expectedRevision = expectedRevision,
                                         .dictation = {.postProcessingMode = mode}};
    auto request = performAuthenticatedCloudRequest([&client, &body](std::string token) {
        return client.putAccountSettings(body, std::move(token));
    });
    const AccountSettingsResponse response = co_await std::move(request);
    // The caller gets the record from the response, not an echo of the mode it sent, so the
    // returned revision is the one to carry on with.
    co_return response.settings;
}

} // namespace murla

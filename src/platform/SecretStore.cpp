/*
 * Maps each error case to two fixed texts, a short reason and a full sentence, and composes the
 * what() text once at construction.
 */
#include "platform/SecretStore.hpp"

namespace murla {

SecretStoreError::SecretStoreError(Case errorCase, std::string detail)
    : case_(errorCase), detail_(std::move(detail)) {
    // Needs case_ to be set already, which the initializer list does. The detail is added in
    // parentheses to message_ only, so what() shows it and userMessage() does not.
    message_ = userMessage();
    if (!detail_.empty()) {
        message_ += " (" + detail_ + ")";
    }
}

std::string_view SecretStoreError::reason() const {
    // Without a default label, compilers can warn when a new case is not handled here; failed
    // leaves the switch for the general text.
    switch (case_) {
    case Case::noSessionBus:
        return "no D-Bus session bus";
    case Case::serviceUnavailable:
        return "no Secret Service";
    case Case::locked:
        return "keyring is locked";
    case Case::timedOut:
        return "Secret Service did not answer in time";
    case Case::duplicateItem:
        return "item already exists";
    case Case::failed:
        break;
    }
    return "Secret Service error";
}

std::string SecretStoreError::userMessage() const {
    switch (case_) {
    case Case::noSessionBus:
        return "No D-Bus session bus is running, so the keyring cannot be reached.";
    case Case::serviceUnavailable:
        return "No keyring service (Secret Service) is running in this session.";
    case Case::locked:
        return "The keyring is locked. Unlock it and try again.";
    case Case::timedOut:
        return "The keyring did not answer in time. If it asks for a password, unlock it and try "
               "again.";
    case Case::duplicateItem:
        return "The keyring already holds this item.";
    case Case::failed:
        break;
    }
    return "The keyring reported an error.";
}

} // namespace murla

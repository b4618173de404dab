/*
 * Answers yes-or-no questions about a caught error from its type and details. Three of them pass a
 * small visitor to one shared helper, which rethrows the error to recover its type and picks the
 * matching overload; the pending-store check does its own rethrow because it looks for another
 * type. No state is kept, so the questions can be asked in any order.
 */
#include "app/dictation/CloudVoiceErrors.hpp"

#include "core/api/MurlaAPIError.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "platform/UrlError.hpp"

namespace murla {

namespace {

// Hands the visitor the error as its own type (a transport or an API failure); any other error,
// a cancellation among them, reads as "no" for every question.
template <class Visit> bool classify(const std::exception_ptr& error, Visit visit) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null must be answered first.
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const UrlError& url) {
        return visit(url);
    } catch (const MurlaAPIError& api) {
        return visit(api);
    } catch (...) {
        return false;
    }
}

bool isSafeDisabled(const MurlaAPIError& error) {
    return error.errorCase() == MurlaAPIError::Case::httpStatus &&
           error.problemCode() == kCloudAISafeDisabledProblemCode;
}

struct Retryable {
    bool operator()(const UrlError& error) const {
        using C = UrlError::Case;
        switch (error.errorCase()) {
        case C::cancelled:
        case C::badURL:
        case C::unsupportedURL:
        case C::userAuthenticationRequired:
            return false;
        // Any transport case not listed above counts as retryable, including one added to the enum
        // later.
        default:
            return true;
        }
    }
    bool operator()(const MurlaAPIError& error) const {
        // The switched-off code is checked before the status, so a 503 carrying it is not retried
        // while a plain 503 is.
        if (error.errorCase() != MurlaAPIError::Case::httpStatus || isSafeDisabled(error)) {
            return false;
        }
        // A missing status becomes 0, which matches none of the retryable values.
        const int status = error.httpStatusCode().value_or(0);
        return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
    }
};

struct HardDisabled {
    bool operator()(const UrlError&) const { return false; }
    bool operator()(const MurlaAPIError& error) const {
        // Unlike the retry check, this does not look at the error case, only at the problem code.
        return error.problemCode() == kCloudAISafeDisabledProblemCode;
    }
};

struct ContentLeftDevice {
    bool operator()(const UrlError& error) const {
        using C = UrlError::Case;
        switch (error.errorCase()) {
        case C::badURL:
        case C::unsupportedURL:
        case C::notConnectedToInternet:
        case C::cannotFindHost:
        case C::cannotConnectToHost:
        case C::dnsLookupFailed:
        case C::userAuthenticationRequired:
        case C::cancelled:
            return false;
        // An unlisted transport failure reads as yes, so doubt counts as content having been sent.
        default:
            return true;
        }
    }
    bool operator()(const MurlaAPIError& error) const {
        return error.errorCase() != MurlaAPIError::Case::invalidURL;
    }
};

} // namespace

bool isRetryableCloudVoiceError(const std::exception_ptr& error) {
    return classify(error, Retryable{});
}

bool isCloudAIHardDisabledError(const std::exception_ptr& error) {
    return classify(error, HardDisabled{});
}

bool cloudVoiceRequestContentLeftDevice(const std::exception_ptr& error) {
    return classify(error, ContentLeftDevice{});
}

} // namespace murla

namespace murla {

// Matches the store's own error type and types derived from it; other exceptions give false.
bool isPendingCloudVoiceStoreError(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const PendingCloudVoiceJobStoreError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace murla

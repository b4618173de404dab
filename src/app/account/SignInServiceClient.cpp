/*
 * Builds the sign-in service's exception by moving its arguments in; without a status, the
 * declared default 0 applies.
 */
#include "app/account/SignInServiceClient.hpp"

namespace murla {

SignInServiceError::SignInServiceError(std::optional<std::string> code, std::string message,
                                       int statusCode)
    : code_(std::move(code)), message_(std::move(message)), statusCode_(statusCode) {}

} // namespace murla

/*
 * Holds a sign-in phase together with an error text as a plain value; because the constructor
 * taking a kind is private, callers pick one through the named factories, and only error() can
 * attach a message.
 */
#pragma once

// Where the cloud sign-in stands, as the account views show it.

#include <iosfwd>
#include <string>

namespace murla {

class CloudAuthState {
public:
    enum class Kind { signedOut, signingIn, signedIn, needsRefresh, error };

    static CloudAuthState signedOut() { return CloudAuthState(Kind::signedOut); }
    static CloudAuthState signingIn() { return CloudAuthState(Kind::signingIn); }
    static CloudAuthState signedIn() { return CloudAuthState(Kind::signedIn); }
    static CloudAuthState needsRefresh() { return CloudAuthState(Kind::needsRefresh); }
    static CloudAuthState error(std::string message) {
        return CloudAuthState(Kind::error, std::move(message));
    }

    // Equal to signedOut(): same kind, empty message.
    CloudAuthState() = default;

    Kind kind() const { return kind_; }
    // The error's message; empty for the other kinds.
    const std::string& message() const { return message_; }

    // Compares the message too, so two errors with different texts are unequal.
    bool operator==(const CloudAuthState&) const = default;

private:
    explicit CloudAuthState(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::signedOut;
    std::string message_;
};

std::ostream& operator<<(std::ostream& out, const CloudAuthState& state);

} // namespace murla

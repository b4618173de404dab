#pragma once

// Where the writing-action loop stands: a selection captured, being rewritten, shown for review,
// being applied, applied, or failed with a message for the user.

#include <iosfwd>
#include <string>

namespace murla {

class EditLoopState {
public:
    enum class Kind { idle, captured, rewriting, preview, applying, applied, error };

    static EditLoopState idle() { return EditLoopState(Kind::idle); }
    static EditLoopState captured() { return EditLoopState(Kind::captured); }
    static EditLoopState rewriting() { return EditLoopState(Kind::rewriting); }
    static EditLoopState preview() { return EditLoopState(Kind::preview); }
    static EditLoopState applying() { return EditLoopState(Kind::applying); }
    static EditLoopState applied() { return EditLoopState(Kind::applied); }
    static EditLoopState error(std::string message) {
        return EditLoopState(Kind::error, std::move(message));
    }

    EditLoopState() = default;

    Kind kind() const { return kind_; }
    // The error's message; empty for the other kinds.
    const std::string& message() const { return message_; }

    bool operator==(const EditLoopState&) const = default;

private:
    explicit EditLoopState(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::idle;
    std::string message_;
};

std::ostream& operator<<(std::ostream& out, const EditLoopState& state);

} // namespace murla

#pragma once

// Whether the Parakeet model is ready for dictation: never prepared, a cached copy that may be
// reused, being prepared, loaded, on disk but unloaded after idling, or failed.

#include <iosfwd>
#include <string>

namespace murla {

class ParakeetRuntimeState {
public:
    enum class Kind { failed, notPrepared, cacheCandidate, preparing, ready, cached };

    static ParakeetRuntimeState failed(std::string message) {
        return ParakeetRuntimeState(Kind::failed, std::move(message));
    }
    static ParakeetRuntimeState notPrepared() { return ParakeetRuntimeState(Kind::notPrepared); }
    static ParakeetRuntimeState cacheCandidate() {
        return ParakeetRuntimeState(Kind::cacheCandidate);
    }
    static ParakeetRuntimeState preparing() { return ParakeetRuntimeState(Kind::preparing); }
    static ParakeetRuntimeState ready() { return ParakeetRuntimeState(Kind::ready); }
    static ParakeetRuntimeState cached() { return ParakeetRuntimeState(Kind::cached); }

    ParakeetRuntimeState() = default;

    Kind kind() const { return kind_; }
    // The failure's message; empty for the other kinds.
    const std::string& message() const { return message_; }

    bool operator==(const ParakeetRuntimeState&) const = default;

private:
    explicit ParakeetRuntimeState(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::notPrepared;
    std::string message_;
};

std::ostream& operator<<(std::ostream& out, const ParakeetRuntimeState& state);

} // namespace murla

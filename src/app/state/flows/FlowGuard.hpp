#pragma once

// The re-check a flow makes after every suspension, as one value: taken before the await, asked
// after it. A flow that finds its object gone, its task cancelled or another sign-in in place
// drops what it holds without a word; the guard makes that one line, so a new branch cannot
// forget a part of it.

#include "base/Uuid.hpp"
#include "base/async/Task.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace murla {

// The sign-in a flow works for: the account generation, bumped by every sign-in and sign-out,
// and the session's own generation, which a refresh or another device's session replaces.
struct AccountMark {
    std::uint64_t authGeneration = 0;
    std::optional<Uuid> sessionGeneration;

    bool operator==(const AccountMark&) const = default;
};

// `Flow` answers `AccountMark accountMark() const` when its work belongs to a sign-in; a flow
// without one (a local history, say) is guarded by its life and its task's cancellation alone.
template <class Flow> class FlowGuard {
public:
    explicit FlowGuard(const std::shared_ptr<Flow>& flow) : flow_(flow), mark_(markOf(*flow)) {}
    // Taken from inside the flow; never throws, also while the flow is being destroyed (the guard
    // then finds it gone).
    explicit FlowGuard(Flow& flow) : flow_(flow.weak_from_this()), mark_(markOf(flow)) {}

    // The flow, while it exists.
    std::shared_ptr<Flow> alive() const { return flow_.lock(); }
    // The flow, while it exists, the running task is not cancelled and the sign-in is the one the
    // guard was taken under; otherwise null.
    std::shared_ptr<Flow> current() const {
        std::shared_ptr<Flow> flow = flow_.lock();
        if (!flow || isCancelled() || markOf(*flow) != mark_) {
            return nullptr;
        }
        return flow;
    }
    const AccountMark& mark() const { return mark_; }

private:
    static AccountMark markOf(const Flow& flow) {
        if constexpr (requires { flow.accountMark(); }) {
            return flow.accountMark();
        } else {
            return AccountMark{};
        }
    }

    std::weak_ptr<Flow> flow_;
    AccountMark mark_;
};

} // namespace murla

#pragma once

// Signal<Args...>: a notification without a value of its own (an application was activated, the
// system is going to sleep). Observers connect and get a Subscription, as with Published<T>.
//
//     Subscription s = workspace.applicationActivated().connect([](const RunningApplication& app) {
//         ...
//     });
//
// emit() calls every observer connected before the emission started, in connection order; an
// observer removed meanwhile is skipped. Not thread-safe: a signal belongs to one thread (the
// platform ports emit on the main thread).

#include "base/Published.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace murla {

template <class... Args> class Signal {
public:
    using Observer = std::function<void(const Args&...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription connect(Observer observer) {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        state_->entries.push_back(entry);
        return Subscription([weakState = std::weak_ptr<State>(state_), entry] {
            entry->active = false;
            if (auto state = weakState.lock()) {
                std::erase(state->entries, entry);
            }
        });
    }

    void emit(const Args&... args) const {
        const auto entries = state_->entries;
        for (const auto& entry : entries) {
            if (entry->active) {
                entry->observer(args...);
            }
        }
    }

    std::size_t observerCount() const { return state_->entries.size(); }

private:
    struct Entry {
        Observer observer;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace murla

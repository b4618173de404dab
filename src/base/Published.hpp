#pragma once

// Published<T>: an observable value, the building block of the state object's properties.
//
//     Published<bool> ignoreSmallFixes{false};
//     Subscription saving = ignoreSmallFixes.observe([&](const bool& now, const bool& before) {
//         preferences.setFlag("murla.actions.ignoreSmallFixes", now);
//     });
//
// set() assigns and then calls every observer, also when the new value equals the old one:
// settings are saved on every assignment, not only on changes. Observers get the value of that
// assignment and the one it replaced. An observer may assign again (to put back a rejected
// value): that assignment notifies everyone with its own pair at once, and the round it
// interrupted ends there, so no observer is handed the superseded value after the newer one
// (a saving observer would otherwise store the rejected value last). Observers added during a
// round are called from the next assignment on; a removed observer is never called again.
//
// observe() returns a Subscription; the observer stays until that object is destroyed or
// cancelled, and the Subscription may safely outlive the Published. Not thread-safe: a
// Published belongs to one thread (the state object's belong to the main thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace murla {

// Ends an observation when destroyed. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

template <class T> class Published {
public:
    using Observer = std::function<void(const T& value, const T& previous)>;

    Published() requires std::is_default_constructible_v<T>
    = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const { return value_; }

    void set(T value) {
        T previous = std::exchange(value_, std::move(value));
        const std::uint64_t round = ++rounds_;
        // Copies: an observer may assign again while this round still runs.
        const T current = value_;
        const auto observers = state_->observers;
        for (const auto& entry : observers) {
            if (rounds_ != round) {
                return; // superseded by an assignment made by an observer
            }
            if (entry->active) {
                entry->observer(current, previous);
            }
        }
    }

    // `observer` takes (value, previous) or just (value).
    template <class F> [[nodiscard]] Subscription observe(F&& observer) {
        auto entry = std::make_shared<Entry>();
        if constexpr (std::is_invocable_v<F&, const T&, const T&>) {
            entry->observer = std::forward<F>(observer);
        } else {
            entry->observer = [fn = std::forward<F>(observer)](const T& value, const T&) {
                fn(value);
            };
        }
        state_->observers.push_back(entry);
        return Subscription([weakState = std::weak_ptr<State>(state_), entry] {
            entry->active = false;
            if (auto state = weakState.lock()) {
                std::erase(state->observers, entry);
            }
        });
    }

    std::size_t observerCount() const { return state_->observers.size(); }

private:
    struct Entry {
        Observer observer;
        bool active = true;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> observers;
    };

    T value_{};
    std::uint64_t rounds_ = 0;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace murla

#pragma once

// An updater whose answer the test sets; it counts the checks it was asked for.

#include "platform/Updater.hpp"

#include <optional>

namespace murla {

class FakeUpdater final : public Updater {
public:
    // Reports the answer to every observer. Until the first call there is none.
    void setCanCheckForUpdates(bool canCheck);
    int checks() const { return checks_; }

    Subscription observeCanCheckForUpdates(std::function<void(bool)> observer) override;
    void checkForUpdates() override;

private:
    Published<std::optional<bool>> canCheck_{std::nullopt};
    int checks_ = 0;
};

} // namespace murla

#pragma once

// Murla on Linux is updated by the package manager that installed it: there is no updater of its
// own, so a check can never start and "Check for Updates..." stays disabled.

#include "platform/Updater.hpp"

namespace murla {

class UnavailableUpdater final : public Updater {
public:
    Subscription observeCanCheckForUpdates(std::function<void(bool)> observer) override {
        observer(false);
        return {};
    }
    void checkForUpdates() override {}
};

} // namespace murla

/*
 * Checks the order in which a Signal calls its observers, how a Subscription ends a connection,
 * and what happens when observers change the list during an emission.
 */
#include "base/Signal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace murla;

namespace {

TEST(Signal, ObserversRunInConnectionOrderUntilTheirSubscriptionEnds) {
    Signal<int, std::string> changed;
    std::vector<std::string> seen;
    Subscription first = changed.connect([&](const int& n, const std::string& s) {
        seen.push_back("first " + std::to_string(n) + s);
    });
    {
        const Subscription second = changed.connect([&](const int& n, const std::string&) {
            seen.push_back("second " + std::to_string(n));
        });
        changed.emit(1, "a");
    }
    // The scope has ended the second subscription, so only the first observer sees 2; after
    // cancel() nobody sees 3.
    changed.emit(2, "b");
    first.cancel();
    changed.emit(3, "c");
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1a", "second 1", "first 2b"}));
    EXPECT_EQ(changed.observerCount(), 0U);
}

TEST(Signal, AnObserverRemovedDuringAnEmissionIsNotCalledAndNewOnesWaitForTheNext) {
    Signal<> fired;
    int laterCalls = 0;
    int addedCalls = 0;
    Subscription later;
    Subscription added;
    const Subscription remover = fired.connect([&] {
        // The remover was connected first, so it runs before the later observer and can still stop
        // it within the same emission.
        later.cancel();
        // Without this check each emission would connect another observer and replace the one held
        // in added.
        if (!added.active()) {
            added = fired.connect([&] { ++addedCalls; });
        }
    });
    later = fired.connect([&] { ++laterCalls; });

    fired.emit();
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(addedCalls, 0);
    fired.emit();
    EXPECT_EQ(addedCalls, 1);
}

TEST(Signal, SubscriptionMayOutliveTheSignal) {
    auto signal = std::make_unique<Signal<>>();
    Subscription subscription = signal->connect([] {});
    signal.reset();
    subscription.cancel();
    EXPECT_FALSE(subscription.active());
}

} // namespace

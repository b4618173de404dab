#include "base/Published.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace murla;

namespace {

using Change = std::pair<int, int>; // (value, previous)

TEST(Published, EveryAssignmentNotifiesAlsoWhenTheValueIsEqual) {
    Published<int> retention{30};
    std::vector<Change> seen;
    const Subscription subscription = retention.observe(
        [&](const int& value, const int& previous) { seen.emplace_back(value, previous); });

    retention.set(30);
    retention.set(30);
    retention.set(90);
    EXPECT_EQ(retention.value(), 90);
    EXPECT_EQ(seen, (std::vector<Change>{{30, 30}, {30, 30}, {90, 30}}));
}

TEST(Published, SubscriptionEndsWhenDestroyedOrCancelledAndMayOutliveTheValue) {
    auto flag = std::make_unique<Published<bool>>(false);
    int calls = 0;
    Subscription kept = flag->observe([&](const bool&) { ++calls; });
    {
        const Subscription scoped = flag->observe([&](const bool&) { calls += 100; });
        flag->set(true);
    }
    EXPECT_EQ(calls, 101);

    Subscription moved = std::move(kept);
    EXPECT_FALSE(kept.active());
    flag->set(true);
    EXPECT_EQ(calls, 102);

    moved.cancel();
    flag->set(false);
    EXPECT_EQ(calls, 102);
    EXPECT_EQ(flag->observerCount(), 0u);

    Subscription outliving = flag->observe([&](const bool&) { ++calls; });
    flag.reset();
    outliving.cancel(); // the Published is gone; ending the subscription must still be safe
}

// An observer that refuses a value and puts the allowed one back, as the retention setting does.
TEST(Published, AssignmentByAnObserverSupersedesTheRoundInProgress) {
    Published<int> retention{30};
    std::vector<Change> saved;
    std::optional<Subscription> late;
    const Subscription guard = retention.observe([&](const int& value, const int&) {
        if (value != 7 && value != 30 && value != 90 && value != 365) {
            retention.set(30);
        }
    });
    const Subscription save = retention.observe([&](const int& value, const int& previous) {
        saved.emplace_back(value, previous);
        late.reset(); // drops the next observer in the middle of this round
    });
    late = retention.observe([&](const int&) { ADD_FAILURE() << "a removed observer ran"; });

    retention.set(12);
    EXPECT_EQ(retention.value(), 30);
    // Only the value put back is saved; the rejected one never reaches the later observer.
    EXPECT_EQ(saved, (std::vector<Change>{{30, 12}}));

    retention.set(90);
    EXPECT_EQ(saved, (std::vector<Change>{{30, 12}, {90, 30}}));
}

} // namespace

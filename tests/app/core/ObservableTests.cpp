#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Observable.hpp"

namespace vd::app {
namespace {

TEST(ObservableTest, GivesTheCurrentValueFirstThenOnlyRealChanges) {
    Observable<int> value(3);
    std::vector<int> seen;
    auto subscription = value.observe([&](int v) { seen.push_back(v); });
    value.set(3);
    value.set(4);
    value.set(4);
    value.modify([](int& v) { v += 1; });
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 5}));
}

TEST(ObservableTest, EndedSubscriptionsHearNothingEvenWhenEndedByAnotherHandler) {
    Observable<std::string> value("a");
    std::vector<std::string> first, second;
    Subscription b;
    auto a = value.observe([&](const std::string& v) {
        first.push_back(v);
        if (v == "b") b.reset();  // ends the other one in the middle of a change
    });
    b = value.observe([&](const std::string& v) { second.push_back(v); });
    value.set("b");
    value.set("c");
    EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second, (std::vector<std::string>{"a"}));
    EXPECT_EQ(value.observerCount(), 1u);
}

TEST(ObservableTest, AHandlerMaySetTheValueAndSubscriptionsMayOutliveTheValue) {
    std::vector<int> seen;
    Subscription kept;
    {
        Observable<int> value(0);
        kept = value.observe([&](int v) {
            seen.push_back(v);
            if (v == 1) value.set(2);
        });
        value.set(1);
    }
    kept.reset();  // the value is gone: ending the subscription is harmless
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

// A value that counts how often it is copied.
struct Counted {
    static inline int copies = 0;
    std::vector<int> items;
    explicit Counted(std::vector<int> i = {}) : items(std::move(i)) {}
    Counted(const Counted& other) : items(other.items) { ++copies; }
    Counted(Counted&&) = default;
    Counted& operator=(const Counted& other) {
        items = other.items;
        ++copies;
        return *this;
    }
    Counted& operator=(Counted&&) = default;
    bool operator==(const Counted&) const = default;
};

// However many observe a large value, it is handed over without a copy:
// each handler sees the one snapshot, which stays as it was for a handler
// that keeps it while the value changes on.
TEST(ObservableTest, ObserversShareOneSnapshotThatNoChangeRewrites) {
    Counted::copies = 0;
    Observable<Counted> value(Counted({1}));
    std::vector<const Counted*> seen;
    std::shared_ptr<const Counted> kept;
    auto a = value.observe([&](const Counted& v) { seen.push_back(&v); });
    auto b = value.observeSnapshot([&](const std::shared_ptr<const Counted>& v) {
        seen.push_back(v.get());
        if (!kept) kept = v;
    });
    value.set(Counted({2}));
    EXPECT_EQ(Counted::copies, 0);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[2], seen[3]);
    EXPECT_EQ(kept->items, std::vector<int>{1});

    // Held elsewhere: a change goes to a copy, the kept one stays.
    kept = value.snapshot();
    value.modify([](Counted& v) { v.items.push_back(3); });
    EXPECT_EQ(Counted::copies, 1);
    EXPECT_EQ(kept->items, std::vector<int>{2});
    EXPECT_EQ(value.value().items, (std::vector<int>{2, 3}));
    // Held by no one: changed in place.
    kept.reset();
    value.modify([](Counted& v) { v.items.push_back(4); });
    EXPECT_EQ(Counted::copies, 1);
    EXPECT_EQ(value.value().items, (std::vector<int>{2, 3, 4}));
}

// A snapshot made elsewhere is published as it is, and never written
// through afterwards, even once its maker lets go of it.
TEST(ObservableTest, APublishedSnapshotIsHandedOnAndNeverChangedInPlace) {
    Observable<std::vector<int>> value;
    std::vector<const std::vector<int>*> seen;
    auto subscription = value.observe([&](const std::vector<int>& v) { seen.push_back(&v); });
    auto made = std::make_shared<const std::vector<int>>(std::vector<int>{7});
    const std::vector<int>* address = made.get();
    value.publish(made);
    value.publish(made);  // the same one again: no news
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], address);
    value.modify([](std::vector<int>& v) { v.push_back(8); });
    EXPECT_EQ(*made, std::vector<int>{7});
    EXPECT_EQ(value.value(), (std::vector<int>{7, 8}));
}

}  // namespace
}  // namespace vd::app

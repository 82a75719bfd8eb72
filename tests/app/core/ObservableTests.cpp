#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vd::app

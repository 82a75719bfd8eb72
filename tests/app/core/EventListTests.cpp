#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/EventList.hpp"

namespace vd::app {
namespace {

TEST(EventListTest, TellsEveryHandlerInTheOrderTheyCameUntilItsSubscriptionEnds) {
    EventList<const std::string&, int> list;
    std::vector<std::string> heard;
    auto a = list.subscribe([&](const std::string& word, int n) { heard.push_back("a:" + word + std::to_string(n)); });
    auto b = list.subscribe([&](const std::string& word, int n) { heard.push_back("b:" + word + std::to_string(n)); });
    auto c = list.subscribe([&](const std::string& word, int n) { heard.push_back("c:" + word + std::to_string(n)); });
    list.notify("x", 1);
    b.reset();
    list.notify("y", 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a:x1", "b:x1", "c:x1", "a:y2", "c:y2"}));
    EXPECT_EQ(list.size(), 2u);
    a.reset();
    c.reset();
    EXPECT_TRUE(list.empty());
}

// What the first of three handlers does while the list is told, and who
// hears that telling and the next one.
struct ReentrantCase {
    const char* name;
    std::function<void(EventList<>&, std::vector<Subscription>&, std::vector<std::string>&)> firstDoes;
    std::vector<std::string> firstTelling;
    std::vector<std::string> secondTelling;
};

TEST(EventListTest, HandlersMayChangeTheListWhileItIsTold) {
    const std::vector<ReentrantCase> cases = {
        {"ends a later one, which is not called",
         [](EventList<>&, std::vector<Subscription>& subs, std::vector<std::string>&) { subs[1].reset(); },
         {"a", "c"},
         {"a", "c"}},
        {"ends an earlier one, which has run already",
         [](EventList<>&, std::vector<Subscription>& subs, std::vector<std::string>&) { subs[0].reset(); },
         {"a", "b", "c"},
         {"b", "c"}},
        {"ends every one: the rest of the telling calls no one",
         [](EventList<>&, std::vector<Subscription>& subs, std::vector<std::string>&) {
             for (auto& s : subs) s.reset();
         },
         {"a"},
         {}},
        {"subscribes a new one, heard from the next telling on",
         [](EventList<>& list, std::vector<Subscription>& subs, std::vector<std::string>& heard) {
             if (subs.size() == 3) subs.push_back(list.subscribe([&heard] { heard.push_back("d"); }));
         },
         {"a", "b", "c"},
         {"a", "b", "c", "d"}},
        {"tells the list again: a whole telling inside the first",
         [](EventList<>& list, std::vector<Subscription>&, std::vector<std::string>& heard) {
             if (heard.size() == 1) list.notify();
         },
         {"a", "a", "b", "c", "b", "c"},
         {"a", "b", "c"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EventList<> list;
        std::vector<std::string> heard;
        std::vector<Subscription> subs;
        bool first = true;
        subs.push_back(list.subscribe([&] {
            heard.push_back("a");
            if (first) test.firstDoes(list, subs, heard);
        }));
        subs.push_back(list.subscribe([&] { heard.push_back("b"); }));
        subs.push_back(list.subscribe([&] { heard.push_back("c"); }));
        list.notify();
        first = false;
        EXPECT_EQ(heard, test.firstTelling);
        heard.clear();
        list.notify();
        EXPECT_EQ(heard, test.secondTelling);
    }
}

// A handler that ends its own subscription runs on with what it captured:
// the closure stays until its telling is over.
TEST(EventListTest, AHandlerEndingItselfKeepsItsClosureUntilItReturns) {
    EventList<> list;
    auto owned = std::make_shared<std::string>("still here");
    std::weak_ptr<std::string> watched = owned;
    Subscription self;
    std::optional<bool> keptAfterEnd;
    self = list.subscribe([&, owned = std::move(owned)] {
        self.reset();
        keptAfterEnd = !watched.expired() && *owned == "still here";
    });
    list.notify();
    EXPECT_EQ(keptAfterEnd, true) << "the closure went while its handler ran";
    EXPECT_TRUE(watched.expired()) << "the ended handler's closure was let go after its telling";
    keptAfterEnd.reset();
    list.notify();
    EXPECT_FALSE(keptAfterEnd);
}

// The list's owner may go from inside a handler (a page closing itself);
// the subscriptions it held end with it, after the list, and are not
// called.
TEST(EventListTest, TheListMayGoWhileItIsToldAndSubscriptionsMayOutliveIt) {
    struct Owner {
        Subscription later;
        EventList<int> list;
    };
    auto owner = std::make_unique<Owner>();
    std::vector<std::string> heard;
    Subscription outliving = owner->list.subscribe([&](int) {
        heard.push_back("first");
        owner.reset();
    });
    owner->later = owner->list.subscribe([&](int) { heard.push_back("later"); });
    owner->list.notify(1);
    EXPECT_FALSE(owner);
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
    outliving.reset();  // its list is gone: ending it is harmless
    EXPECT_FALSE(outliving);
}

// A subscription ended on one thread while another tells its handler
// returns only once that handler is done: after the end, what the handler
// uses may go.
TEST(EventListTest, AnEndOnAnotherThreadWaitsForTheHandlerItStopsAndSilencesIt) {
    EventList<> list;
    std::atomic<bool> entered{false}, ending{false}, endReturned{false};
    std::atomic<int> calls{0};
    bool endReturnedWhileRunning = false;
    Subscription sub = list.subscribe([&] {
        ++calls;
        entered = true;
        while (!ending) std::this_thread::yield();
        // Gives a wrongly unblocked end every chance to return meanwhile.
        for (int i = 0; i < 20000 && !endReturned; ++i) std::this_thread::yield();
        endReturnedWhileRunning = endReturned;
    });
    std::thread teller([&] { list.notify(); });
    while (!entered) std::this_thread::yield();
    std::thread ender([&] {
        ending = true;
        sub.reset();
        endReturned = true;
    });
    ender.join();
    teller.join();
    EXPECT_FALSE(endReturnedWhileRunning) << "the end returned while its handler still ran";
    list.notify();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vd::app

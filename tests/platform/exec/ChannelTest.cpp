/*
 * Exercises the two ends that Channel::open() returns: the writer queues values and ends the
 * channel with finish() or fail(), and the reader takes them with next() or tryNext(). Some tests
 * put one end on the shared executor to cover waiting across threads; the others use one thread,
 * where the order of calls fixes the result. Termination handlers report to the writer's side how
 * the channel ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Channel.hpp"
#include "platform/exec/Executor.hpp"

using namespace vd::exec;
using namespace std::chrono_literals;

namespace {

// T cannot be deduced from the nested Reader type, so callers must name it, as in
// drainChannel<int>. The loop ends at the first empty result, so the writer has to finish; a
// failure leaves as an exception and the collected values are lost.
template <class T>
std::vector<T> drainChannel(typename Channel<T>::Reader& reader) {
    std::vector<T> values;
    while (auto value = reader.next()) values.push_back(std::move(*value));
    return values;
}

}  // namespace

TEST(Channel, DeliversEveryValueInOrderAcrossThreadsThenTheEnd) {
    auto [writer, reader] = Channel<int>::open();
    // The task gets its own copy of the writer. Both copies feed one channel, which is why the
    // original's send is refused at the end of the test.
    auto done = Executor::shared().submit([w = writer] {
        for (int i = 0; i < 10000; ++i) w.send(i);
        w.finish();
    });
    const auto values = drainChannel<int>(reader);
    done.get();
    ASSERT_EQ(values.size(), 10000u);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(reader.next().has_value());  // the end stays the end
    EXPECT_TRUE(reader.isDone());
    EXPECT_FALSE(writer.send(1));  // nothing after the end
}

TEST(Channel, AFailureComesAfterTheValuesQueuedBeforeIt) {
    auto [writer, reader] = Channel<std::string>::open();
    writer.send("a");
    writer.send("b");
    writer.fail(std::make_exception_ptr(std::runtime_error("decoder broke")));
    writer.finish();  // the first end wins
    EXPECT_EQ(reader.next(), "a");
    EXPECT_EQ(reader.tryNext(), "b");
    try {
        reader.next();
        FAIL() << "the failure should be rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "decoder broke");
    }
}

TEST(Channel, TryNextNeverWaits) {
    auto [writer, reader] = Channel<int>::open();
    EXPECT_FALSE(reader.tryNext().has_value());
    EXPECT_FALSE(reader.isDone());
    writer.send(7);
    EXPECT_EQ(reader.tryNext(), 7);
    writer.finish();
    // An empty result means either nothing yet or the end; isDone() tells the two apart.
    EXPECT_FALSE(reader.tryNext().has_value());
    EXPECT_TRUE(reader.isDone());
}

TEST(Channel, CancellingTheWaitingConsumerWakesItAndKeepsTheChannel) {
    auto [writer, reader] = Channel<int>::open();
    CancelToken cancel;
    // The reader is captured by reference, the token by copy; copies share their state, so
    // cancelling the original reaches the task.
    auto waiter = Executor::shared().submit([&reader = reader, cancel] {
        try {
            reader.next(cancel);
        } catch (const CancelledError&) {
            return true;
        }
        return false;
    });
    // Gives the task time to start waiting. If it is late, next() still throws, because the token
    // is cancelled by then.
    std::this_thread::sleep_for(20ms);
    cancel.cancel();
    // This also waits until the task has let go of the reader, which this thread uses next.
    EXPECT_TRUE(waiter.get());

    // A token already cancelled throws at once, even with nothing queued...
    EXPECT_THROW(reader.next(cancel), CancelledError);
    // ...but queued values are still delivered to a fresh token.
    writer.send(3);
    EXPECT_EQ(reader.next(CancelToken{}), 3);
}

TEST(Channel, TheProducerHearsOnceWhenTheConsumerGoes) {
    auto [writer, reader] = Channel<int>::open();
    std::vector<ChannelTermination> heard;
    writer.onTermination([&](ChannelTermination why) { heard.push_back(why); });
    writer.send(1);
    EXPECT_FALSE(writer.isTerminated());
    {
        auto gone = std::move(reader);  // the consumer's end dies here
    }
    EXPECT_TRUE(writer.isTerminated());
    EXPECT_FALSE(writer.send(2));
    // Finishing after the consumer has gone must not call the handler a second time.
    writer.finish();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], ChannelTermination::cancelled);
}

TEST(Channel, TheProducerHearsOfItsOwnEndAndLateHandlersRunAtOnce) {
    auto [writer, reader] = Channel<int>::open();
    std::vector<ChannelTermination> heard;
    writer.onTermination([&](ChannelTermination why) { heard.push_back(why); });
    writer.finish();
    // The channel has already finished, so closing the reader adds no second report.
    reader.close();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], ChannelTermination::finished);

    auto [other, otherReader] = Channel<int>::open();
    otherReader.close();
    int late = 0;
    other.onTermination([&](ChannelTermination why) {
        EXPECT_EQ(why, ChannelTermination::cancelled);
        ++late;
    });
    // The plain int can be checked at once because the handler runs inside the onTermination call.
    EXPECT_EQ(late, 1);
}

TEST(Channel, MovesValuesThatCannotBeCopied) {
    auto [writer, reader] = Channel<std::unique_ptr<int>>::open();
    writer.send(std::make_unique<int>(5));
    writer.finish();
    auto value = reader.next();
    // Checks both the optional and the pointer in it before the double dereference below.
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, 5);
}

/*
 * Feeds samples into audio streams and checks which chunks come out, when, and with which start
 * times. Chunks leave in three ways: through a bound handler during the write, through an
 * asynchronous handler that drainAsync waits for, or by pulling when no handler is bound. Most
 * inputs are ramps whose values equal their position in the stream, so a chunk's content shows
 * exactly which samples it covers. Later tests cover time stamps, failing handlers and buffers in
 * other formats.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "speech/Shared/AudioStream.hpp"

namespace vd::speech {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

// Sample i has the value first + i. Whole numbers of this size are exact in a float, so chunks can
// be compared for equality.
std::vector<float> ramp(std::size_t count, float first = 0) {
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

struct Delivered {
    std::vector<float> chunk;
    double time;
};

// 1 s chunks every 0.5 s at 16 kHz, collected by a bound handler.
class AudioStreamTest : public ::testing::Test {
protected:
    // The handler records into the fixture, so the returned stream must not outlive it. The tests
    // read delivered right after write, which relies on a plain handler having run by the time
    // write returns.
    std::unique_ptr<AudioStream> make(Chunking chunking, Startup startup, double start = 10.0) {
        auto stream = std::make_unique<AudioStream>(1.0, 0.5, start, chunking, startup, 16000);
        stream->bind([this](const std::vector<float>& chunk, double time) { delivered.push_back({chunk, time}); });
        return stream;
    }
    std::vector<Delivered> delivered;
};

TEST(AudioStreamConstruction, SizesAndValidation) {
    AudioStream stream(1.0, 0.5);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 8000);
    EXPECT_EQ(stream.overlapSize(), 8000);
    EXPECT_DOUBLE_EQ(stream.chunkOverlap(), 0.5);
    EXPECT_EQ(AudioStream(1.0).skipSize(), 16000);

    // Runs make and returns the code of the error it throws. If nothing is thrown, the logic_error
    // escapes and fails the test, so a missing error cannot pass for a code.
    auto code = [](auto make) {
        try {
            make();
        } catch (const AudioStreamError& e) {
            return e.code();
        }
        throw std::logic_error("no error");
    };
    // A skip longer than the chunk would leave samples that no chunk covers. The next two cases
    // come to 0.00001 * 16000 = 0.16 samples, less than one whole sample.
    EXPECT_EQ(code([] { AudioStream(1.0, 1.5); }), AudioStreamError::Code::invalidChunkSkip);
    EXPECT_EQ(code([] { AudioStream(1.0, 0.00001); }), AudioStreamError::Code::invalidChunkSkip);
    EXPECT_EQ(code([] { AudioStream(0.00001); }), AudioStreamError::Code::invalidChunkDuration);
    // The last argument, 0.5, is shorter than the 1.0 s chunk, so a full chunk could not be held.
    EXPECT_EQ(code([] { AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 0.5); }),
              AudioStreamError::Code::bufferTooSmall);
}

TEST_F(AudioStreamTest, FixedSkipDeliversOverlappingChunksInOrder) {
    auto stream = make(Chunking::useFixedSkip, Startup::waitForFullChunk);
    // 24,000 samples complete two chunks, 0 to 15999 and 8000 to 23999. The second starts 8000 /
    // 16000 = 0.5 s after the start time of 10.0.
    stream->write(ramp(24000));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].chunk, ramp(16000, 0));
    EXPECT_DOUBLE_EQ(delivered[0].time, 10.0);
    EXPECT_EQ(delivered[1].chunk, ramp(16000, 8000));
    EXPECT_DOUBLE_EQ(delivered[1].time, 10.5);
    EXPECT_FALSE(stream->hasNewChunk());

    // The third chunk ends at sample 31999. This write stops one sample short of it, and the
    // single sample after it completes the chunk.
    stream->write(ramp(7999, 24000));
    EXPECT_EQ(delivered.size(), 2u);
    stream->write(std::vector<float>{31999});
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].chunk, ramp(16000, 16000));
    EXPECT_DOUBLE_EQ(delivered[2].time, 11.0);
}

TEST_F(AudioStreamTest, FixedSkipWriteBeyondCapacityKeepsTheNewestSamples) {
    auto stream = make(Chunking::useFixedSkip, Startup::waitForFullChunk);
    // Only samples 16000 to 39999 survive, enough for two chunks. The start time moves on with the
    // dropped samples, 10.0 + 16000 / 16000 = 11.0, so chunks keep their true place in time.
    stream->write(ramp(40000));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].chunk, ramp(16000, 16000));
    EXPECT_DOUBLE_EQ(delivered[0].time, 11.0);
    EXPECT_EQ(delivered[1].chunk, ramp(16000, 24000));
    EXPECT_DOUBLE_EQ(delivered[1].time, 11.5);
}

TEST_F(AudioStreamTest, StartSilentBeginsWithOverlapOfZeros) {
    auto stream = make(Chunking::useFixedSkip, Startup::startSilent, 0.0);
    // The ramp starts at 1 so that no real sample looks like the zeros before it. Those 8,000
    // zeros stand for the overlap, which is why half a chunk of input is enough and the time is
    // 0.5 s before the start.
    stream->write(ramp(8000, 1));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_DOUBLE_EQ(delivered[0].time, -0.5);
    EXPECT_EQ(std::vector<float>(delivered[0].chunk.begin(), delivered[0].chunk.begin() + 8000),
              std::vector<float>(8000, 0.0f));
    EXPECT_EQ(std::vector<float>(delivered[0].chunk.begin() + 8000, delivered[0].chunk.end()), ramp(8000, 1));
}

TEST_F(AudioStreamTest, RampUpGrowsTheFirstChunks) {
    auto stream = make(Chunking::useFixedSkip, Startup::rampUpChunkSize, 2.0);
    // The first chunk is only one skip long. The second starts at the same sample and time but has
    // grown to full size, and from the third on the start moves by one skip as usual.
    stream->write(ramp(8000));
    stream->write(ramp(8000, 8000));
    stream->write(ramp(8000, 16000));
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].chunk, ramp(8000));
    EXPECT_DOUBLE_EQ(delivered[0].time, 2.0);
    EXPECT_EQ(delivered[1].chunk, ramp(16000));
    EXPECT_DOUBLE_EQ(delivered[1].time, 2.0);
    EXPECT_EQ(delivered[2].chunk, ramp(16000, 8000));
    EXPECT_DOUBLE_EQ(delivered[2].time, 2.5);
}

TEST_F(AudioStreamTest, MostRecentDropsTheBacklog) {
    auto stream = make(Chunking::useMostRecent, Startup::waitForFullChunk, 3.0);
    stream->write(ramp(40000));
    ASSERT_EQ(delivered.size(), 1u);
    // Only the last 16,000 of 40,000 samples are delivered, so the time is 3.0 + 24000 / 16000 =
    // 4.5. The next chunk follows one skip later, at sample 32000.
    EXPECT_EQ(delivered[0].chunk, ramp(16000, 24000));
    EXPECT_DOUBLE_EQ(delivered[0].time, 4.5);
    EXPECT_FALSE(stream->hasNewChunk());
    stream->write(ramp(8000, 40000));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].chunk, ramp(16000, 32000));
}

TEST(AudioStreamTimeStamps, GapsAreFilledAndOverlapsRewound) {
    // The time given to write is that of the block's end. A 0.5 s block stamped 1.1 therefore
    // begins at 0.6, which is sample 9600, while the stream has only reached 8000.
    AudioStream stream(1.0, 0.5, 0.0);
    // First block: 0.5 s ending at 0.5 s.
    stream.write(std::vector<float>(8000, 1.0f), 0.5);
    // Next block of 0.5 s stamped 0.1 s late: 1,600 zeros go before it.
    stream.write(std::vector<float>(8000, 2.0f), 1.1);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.0);
    EXPECT_EQ(chunk->chunk[7999], 1.0f);
    EXPECT_EQ(chunk->chunk[8000], 0.0f);
    EXPECT_EQ(chunk->chunk[9599], 0.0f);
    EXPECT_EQ(chunk->chunk[9600], 2.0f);

    // A block stamped 0.1 s early overwrites the last 1,600 samples.
    AudioStream rewound(1.0, 0.5, 0.0);
    rewound.write(std::vector<float>(8000, 1.0f), 0.5);
    // 9,600 samples last 0.6 s, so a block ending at 1.0 begins at 0.4, which is sample 6400. The
    // stream then holds exactly one chunk, with the last 1,600 ones replaced.
    rewound.write(std::vector<float>(9600, 3.0f), 1.0);
    const auto c = rewound.readChunkIfAvailable();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->chunk[6399], 1.0f);
    EXPECT_EQ(c->chunk[6400], 3.0f);
    EXPECT_EQ(c->chunk[15999], 3.0f);
}

TEST(AudioStreamPull, ChunksWaitUntilPulled) {
    AudioStream stream(1.0, 0.5, 0.0);
    // One chunk is complete; the second would need 24,000 samples. Pulling consumes the chunk, so
    // the read at the end finds nothing.
    stream.write(ramp(20000));
    EXPECT_TRUE(stream.hasNewChunk());
    // The template argument picks the container handed to the callback, and the callback's result
    // comes back in an optional that is empty when no chunk is ready.
    const auto sum = stream.withChunkIfAvailable<std::deque<float>>(
        [](std::deque<float> chunk, double time) { return std::make_pair(chunk.size(), time); });
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->first, 16000u);
    EXPECT_EQ(sum->second, 0.0);
    EXPECT_FALSE(stream.readChunkIfAvailable().has_value());
}

TEST(AudioStreamHandlers, AFailingHandlerFailsTheWriteAndTheNextWriteGoesOn) {
    AudioStream stream(1.0, 0.5, 0.0);
    std::vector<double> times;
    stream.bind([&](const std::vector<float>&, double time) {
        times.push_back(time);
        if (times.size() == 1) throw std::runtime_error("model busy");
    });
    // Two chunks are ready, but the exception from the first ends the write before the second is
    // delivered.
    EXPECT_THROW(stream.write(ramp(24000)), std::runtime_error);
    ASSERT_EQ(times.size(), 1u);
    // One more sample is enough to deliver the chunk left waiting at 0.5. The chunk whose handler
    // failed is not offered again, so 0.0 appears only once in times.
    stream.write(std::vector<float>{1.0f});
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.5}));

    // A handler may unbind itself: later chunks wait to be pulled.
    stream.bind([&](const std::vector<float>&, double) { stream.unbind(); });
    stream.write(ramp(16000));
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStreamHandlers, AsynchronousAndCollectionHandlers) {
    AudioStream stream(0.5, 0.25, 0.0);
    std::mutex lock;
    std::vector<double> starts;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    stream.bindAsync([&](std::vector<float> chunk, double start) {
        // fetch_add returns the count before this call, so a value above 0 means another handler
        // call is still running.
        if (running.fetch_add(1) > 0) overlapped = true;
        // A slow first chunk must not let the next one overtake it.
        if (start == 0.0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        {
            std::lock_guard guard(lock);
            if (chunk.size() == 8000) starts.push_back(start);
        }
        running.fetch_sub(1);
    });
    stream.write(ramp(8000));
    stream.write(ramp(4000));
    stream.write(ramp(4000));  // three chunks in all
    // Waits for the queued chunks; until then starts may be incomplete.
    stream.drainAsync();
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.25, 0.5}));
    EXPECT_FALSE(overlapped.load());

    std::vector<double> sizes;
    // The explicit std::function type selects the element and container type of the chunks. The
    // 4,000 samples that follow complete just the chunk at 0.75 s.
    stream.bind(std::function<void(std::deque<double>, double)>(
        [&](std::deque<double> chunk, double) { sizes.push_back(static_cast<double>(chunk.size())); }));
    stream.write(ramp(4000));
    EXPECT_EQ(sizes, std::vector<double>{8000});
}

TEST(AudioStreamHandlers, AsynchronousFailuresReachTheCaller) {
    // Returns a handler that throws for the chunk with this start time only. Comparing doubles for
    // equality works because 0.0 and 0.25 are exact in binary.
    const auto failAt = [](double failing) {
        return [failing](std::vector<float>, double start) {
            if (start == failing) throw std::runtime_error("model failed at " + std::to_string(start));
        };
    };

    // Without an error handler the failure waits for the caller: drainAsync()
    // rethrows it once...
    AudioStream drained(0.5, 0.25, 0.0);
    drained.bindAsync(failAt(0.0));
    drained.write(ramp(8000));
    EXPECT_THROW(drained.drainAsync(), std::runtime_error);
    EXPECT_NO_THROW(drained.drainAsync());

    // ...and so does the next write, which then writes nothing.
    AudioStream written(0.5, 0.25, 0.0);
    written.bindAsync(failAt(0.0));
    written.write(ramp(8000));
    bool rethrown = false;
    // The handler fails at some unknown moment after write returns, so empty writes poll for the
    // error without adding samples. After 400 rounds of 5 ms, about 2 s, the test gives up.
    for (int i = 0; i < 400 && !rethrown; ++i) {
        try {
            written.write(std::span<const float>());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "model failed at 0.000000");
            rethrown = true;
        }
    }
    EXPECT_TRUE(rethrown);

    // With an error handler it gets every failure, and later chunks still run.
    AudioStream handled(0.5, 0.25, 0.0);
    std::mutex lock;
    std::vector<std::string> errors;
    handled.bindAsync(failAt(0.25), [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::lock_guard guard(lock);
            errors.emplace_back(e.what());
        }
    });
    handled.write(ramp(16000));  // chunks at 0, 0.25 and 0.5 s
    // Failures went to the error handler, so nothing is left to rethrow. Waiting here also ensures
    // errors is complete before it is read.
    EXPECT_NO_THROW(handled.drainAsync());
    EXPECT_EQ(errors, std::vector<std::string>{"model failed at 0.250000"});
}

TEST(AudioStreamBuffers, BuffersInOtherFormatsAreConverted) {
    // Skip equals chunk length, so chunks do not overlap and each buffer of one second yields
    // exactly one chunk.
    AudioStream stream(1.0, 1.0, 0.0);
    auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(48000, 2), 48000);
    for (int c = 0; c < 2; ++c) std::fill_n(buffer.floatChannelData(c), 48000, 0.25f);
    buffer.setFrameLength(48000);
    stream.write(buffer);
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    // A sample from the middle, away from the resampler's edges. Equal channels of 0.25 must mix
    // down to 0.25.
    EXPECT_NEAR(chunk->chunk[8000], 0.25f, 1e-3f);

    auto same = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), 16000);
    std::fill_n(same.floatChannelData(0), 16000, 0.5f);
    same.setFrameLength(16000);
    stream.write(same);
    // This buffer already has the stream's format, so the values must arrive unchanged. Exact
    // equality over the whole chunk also shows that nothing of the first buffer was left in front
    // of it.
    EXPECT_EQ(stream.readChunkIfAvailable()->chunk, std::vector<float>(16000, 0.5f));
}

}  // namespace
}  // namespace vd::speech

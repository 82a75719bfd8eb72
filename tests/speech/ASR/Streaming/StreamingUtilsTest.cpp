/*
 * Checks the helpers around a streaming recogniser's state: flushing leftover samples as
 * fixed-size chunks, appending converted PCM, resetting shared state, decoding ids, and creating
 * and rereading encoder caches. The flush tests hand in a callback that records chunks or throws,
 * then inspect the buffer to see what was consumed. The remaining tests build their buffers,
 * vocabulary and model outputs in place and need no real model.
 */
#include "speech/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <stdexcept>

namespace vd::speech {
namespace {

using vd::ml::DataType;

// Sample i holds i + 1, so a value gives its position and no real sample equals the 0.0 used as
// padding. Floats count exactly up to 2^24, so the tests can compare with EXPECT_EQ.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> out(count);
    std::iota(out.begin(), out.end(), 1.0f);
    return out;
}

TEST(StreamingAsrUtilsTest, FlushPadsAShortBufferToOneChunk) {
    std::vector<float> buffer = ramp(100);
    std::vector<std::vector<float>> chunks;
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 1600, [&](const auto& c) { chunks.push_back(c); }));
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].size(), 1600u);
    // Index 99 is the last real sample and index 100 the first padded one, so an error of one
    // shows on either side.
    EXPECT_EQ(chunks[0][99], 100.0f);
    EXPECT_EQ(chunks[0][100], 0.0f);
    EXPECT_EQ(chunks[0][1599], 0.0f);
    EXPECT_TRUE(buffer.empty());
}

TEST(StreamingAsrUtilsTest, FlushDecodesEveryChunkAndPadsOnlyTheLast) {
    std::vector<float> buffer = ramp(2500);
    std::vector<std::vector<float>> chunks;
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 1000, [&](const auto& c) { chunks.push_back(c); }));
    // 2500 samples make two full chunks of 1000 and a third with 500 samples and 500 zeros.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].front(), 1.0f);
    EXPECT_EQ(chunks[1].front(), 1001.0f);
    EXPECT_EQ(chunks[2].front(), 2001.0f);
    EXPECT_EQ(chunks[2][499], 2500.0f);
    EXPECT_EQ(chunks[2][500], 0.0f);
    EXPECT_TRUE(buffer.empty());
}

TEST(StreamingAsrUtilsTest, FlushKeepsUndecodedAudioWhenAChunkFails) {
    std::vector<float> buffer = ramp(2500);
    int calls = 0;
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 1000,
                                                          [&](const auto&) {
                                                              if (++calls == 2) throw std::runtime_error("model");
                                                          }),
                 std::runtime_error);
    // 2000 rather than 1500: the first 1000 samples are gone, and the 1500 real ones left are
    // followed by the 500 that round the buffer up to whole chunks. Chunk two, which failed, is
    // still at the front.
    ASSERT_EQ(buffer.size(), 2000u);
    EXPECT_EQ(buffer.front(), 1001.0f);

    // With nothing buffered the flush returns false and makes no call, so the counter stays at the
    // 2 reached above.
    std::vector<float> empty;
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(empty, 1000, [&](const auto&) { ++calls; }));
    EXPECT_EQ(calls, 2);
}

TEST(StreamingAsrUtilsTest, AppendsConvertedAudioAndDecodesTokens) {
    auto format = *vd::media::AudioFormat::makeFloat(16000, 1);
    auto buffer = *vd::media::PcmBuffer::make(format, 4);
    auto* data = reinterpret_cast<float*>(buffer.plane(0));
    for (int i = 0; i < 4; ++i) data[i] = 0.25f * static_cast<float>(i);
    buffer.setFrameLength(4);
    // The sample already there shows that converted audio goes behind the old contents and doesn't
    // replace them.
    std::vector<float> audio = {9.0f};
    StreamingAsrUtils::appendAudio(buffer, AudioConverter(), audio);
    EXPECT_EQ(audio, (std::vector<float>{9.0f, 0.0f, 0.25f, 0.5f, 0.75f}));

    std::vector<std::int64_t> ids = {1, 2};
    std::int64_t processed = 3;
    StreamingAsrUtils::resetSharedState(audio, ids, processed);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(processed, 0);

    vd::test::TempDir dir;
    std::ofstream(dir.path() / "vocab.json") << R"({"0": "▁one", "1": "▁two"})";
    const Tokenizer tokenizer(dir.path() / "vocab.json");
    // Each word marker becomes a space and the leading one is trimmed. Id 5 isn't in the
    // vocabulary and adds nothing.
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({0, 1}, tokenizer), "one two");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({5}, tokenizer), "");
}

TEST(EncoderCacheManagerTest, CreatesZeroCachesAndReadsThemBack) {
    const auto caches = EncoderCacheManager::createInitialCaches({{1, 2, 3}, {4, 5}, {1}});
    EXPECT_EQ(caches.channel.dataType(), DataType::float32);
    EXPECT_EQ(caches.channel.shape(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(caches.time.dataType(), DataType::float32);
    EXPECT_EQ(caches.len.dataType(), DataType::int32);
    EXPECT_EQ(caches.len.count(), 1);
    EXPECT_EQ(caches.len.get(0), 0.0);
    for (std::int64_t i = 0; i < caches.channel.count(); ++i) EXPECT_EQ(caches.channel.get(i), 0.0);

    const vd::ml::DictionaryFeatureProvider output{
        {"ch", caches.channel}, {"tm", caches.time}, {"len", std::int64_t{4}}};
    // The time cache is stored as "tm" but asked for as "missing". A lookup that fails leaves its
    // own field empty, and the channel cache still comes back.
    const auto extracted = EncoderCacheManager::extractCachesFromOutput(output, "ch", "missing", "len");
    ASSERT_TRUE(extracted.channel);
    EXPECT_TRUE(extracted.channel->isSame(caches.channel));
    EXPECT_FALSE(extracted.time);
    EXPECT_FALSE(extracted.len);  // present but not an array
}

}  // namespace
}  // namespace vd::speech

// The English Nemotron recogniser against a reference written in
// python3-torch from the chunk pipeline's description, over a
// random-weight set of the real architecture (cache-aware conformer
// encoder, two-layer LSTM prediction network of 640, joint, and the fused
// model from the same weights): 30 s of speech, chunk for chunk, the same
// tokens at the same frames.

#include <gtest/gtest.h>

#include <cmath>

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::streaming::ChunkRecord;

vd::media::PcmBuffer pcmOf(const float* samples, std::size_t count) {
    auto buffer =
        *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), static_cast<std::uint32_t>(count));
    buffer.setFrameLength(static_cast<std::uint32_t>(count));
    std::copy(samples, samples + count, buffer.floatChannelData(0));
    return buffer;
}

// The timings added since the first SEEN of them, as one chunk's record.
ChunkRecord recordSince(const std::vector<TokenTiming>& timings, std::size_t seen) {
    ChunkRecord record;
    for (std::size_t i = seen; i < timings.size(); ++i) {
        record.tokens.push_back(timings[i].tokenId);
        record.timesMs.push_back(std::llround(timings[i].startTime * 1000.0));
        EXPECT_NEAR(timings[i].endTime - timings[i].startTime, 0.08, 1e-9);
    }
    return record;
}

// Hands AUDIO over one chunk at a time, then the rest to finish().
std::vector<ChunkRecord> streamOurs(const fs::path& folder, const std::vector<float>& audio) {
    StreamingNemotronAsrManager asr({}, NemotronChunkSize::ms560);
    asr.loadModelsFrom(folder);
    const auto chunk = static_cast<std::size_t>(asr.config().chunkSamples());
    std::vector<ChunkRecord> records;
    std::size_t at = 0;
    for (; at + chunk <= audio.size(); at += chunk) {
        const std::size_t seen = asr.getTokenTimings().size();
        asr.appendAudio(pcmOf(audio.data() + at, chunk));
        asr.processBufferedAudio();
        records.push_back(recordSince(asr.getTokenTimings(), seen));
    }
    const std::size_t seen = asr.getTokenTimings().size();
    asr.appendAudio(pcmOf(audio.data() + at, audio.size() - at));
    const auto [text, timings] = asr.finishWithTokenTimings();
    records.push_back(recordSince(timings, seen));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(asr.processedChunks(), static_cast<std::int64_t>(records.size()));
    return records;
}

TEST(NemotronParity, MatchesTheReferenceChunkForChunkFusedAndSeparate) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    vd::test::TempDir dir;
    const fs::path folder = dir / "set";
    const nlohmann::json names{
        {"family", "nemotron"}, {"size", "test"}, {"chunk_mel_frames", 56}, {"decoder_layers", 2}};
    vd::test::exportTorchFolders(vd::test::streaming::parityScript(), folder, names);
    const auto audio = vd::test::streaming::spokenAudio(dir.path());
    vd::test::writeNpy(dir / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});

    // One reference run per path, fused first.
    const nlohmann::json runs = vd::test::runTorchReference(
        vd::test::streaming::parityScript(), "stream", folder, names,
        {{"audio", (dir / "audio.npy").string()}, {"fused", {true, false}}, {"threads", 1}, {"feed", "chunks"}});
    ASSERT_EQ(runs.size(), 2u);
    for (const bool fused : {true, false}) {
        SCOPED_TRACE(fused ? "fused" : "prediction network and joint");
        // The recogniser takes the fused model whenever the folder has one.
        if (!fused) fs::rename(folder / "decoder_joint.mlmodelc", dir / "decoder_joint.mlmodelc");
        const auto reference = vd::test::streaming::chunksOf(runs[fused ? 0 : 1]);
        const auto ours = streamOurs(folder, audio);

        ASSERT_EQ(ours.size(), reference.size());
        // 30 s in 560 ms chunks, the last one padded.
        EXPECT_EQ(ours.size(), 54u);
        std::size_t tokens = 0, silentChunks = 0, cappedFrames = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i], reference[i])
                << "chunk " << i << "\nours      " << vd::test::streaming::describe(ours[i]) << "\nreference "
                << vd::test::streaming::describe(reference[i]);
            tokens += ours[i].tokens.size();
            if (ours[i].tokens.empty()) ++silentChunks;
            for (std::size_t j = 0; j + 9 < ours[i].timesMs.size(); ++j) {
                if (ours[i].timesMs[j] == ours[i].timesMs[j + 9]) ++cappedFrames;
            }
        }
        // The comparison means something: words and silences, and frames
        // that stop at the cap of ten tokens.
        EXPECT_GT(tokens, 50u);
        EXPECT_GT(silentChunks, 5u);
        EXPECT_GT(cappedFrames, 0u);
    }
}

}  // namespace
}  // namespace vd::speech

// The end-of-utterance recogniser against a reference written in
// python3-torch from the chunk loop's and the chunk step's description,
// over a random-weight set of the real architecture (17 cache-aware
// conformer layers of 512 with the recogniser's cache shapes, a one-layer
// LSTM prediction network of 640, the joint with its decision, and the
// fused model from the same weights): 30 s of speech in overlapping 630 ms
// chunks, chunk for chunk the same tokens, times and confirmed utterance
// ends.

#include <gtest/gtest.h>

#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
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

// The set's pieces are "p" + id, a word start with "▁" before it; the last
// ids have none and come back as "<id:N>".
std::int64_t idOf(std::string piece) {
    if (piece.rfind("<id:", 0) == 0) return std::stoll(piece.substr(4, piece.size() - 5));
    if (piece.rfind("\xE2\x96\x81", 0) == 0) piece = piece.substr(3);
    EXPECT_EQ(piece.front(), 'p') << piece;
    return std::stoll(piece.substr(1));
}

struct Seen {
    std::size_t tokens = 0;
    std::size_t ends = 0;
};

Seen seenIn(StreamingEouAsrManager& asr) {
    return {asr.getTokenTimestampsMs().size(), asr.getEouTimestampsMs().size()};
}

ChunkRecord recordSince(StreamingEouAsrManager& asr, Seen seen) {
    ChunkRecord record;
    const auto times = asr.getTokenTimestampsMs();
    const auto pieces = asr.getRawTokenStrings();
    const auto ends = asr.getEouTimestampsMs();
    for (std::size_t i = seen.tokens; i < times.size(); ++i) {
        record.tokens.push_back(idOf(pieces.at(i)));
        record.timesMs.push_back(times[i]);
    }
    record.eouMs.assign(ends.begin() + static_cast<std::ptrdiff_t>(seen.ends), ends.end());
    return record;
}

// Hands AUDIO over so that every call decodes one chunk: a whole chunk
// first, then one shift at a time, and last the rest padded with zeros as
// finish() pads it (read back before finish() clears the utterance).
std::vector<ChunkRecord> streamOurs(const fs::path& folder, const std::vector<float>& audio, bool fused) {
    vd::test::ScopedEnv env("CORVEL_EOU_FUSED", fused ? "1" : nullptr);
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms320, 1280);
    asr.loadModelsFrom(folder);
    const auto g = eou::geometry(StreamingChunkSize::ms320);
    const auto shift = static_cast<std::size_t>(g.shiftSamples);
    std::vector<ChunkRecord> records;
    std::size_t at = 0;
    std::size_t next = static_cast<std::size_t>(g.chunkSamples);
    while (at + next <= audio.size()) {
        const Seen seen = seenIn(asr);
        asr.appendAudio(pcmOf(audio.data() + at, next));
        asr.processBufferedAudio();
        records.push_back(recordSince(asr, seen));
        at += next;
        next = shift;
    }
    std::vector<float> rest(audio.begin() + static_cast<std::ptrdiff_t>(at), audio.end());
    rest.resize(shift, 0.0f);
    const Seen seen = seenIn(asr);
    asr.appendAudio(pcmOf(rest.data(), rest.size()));
    asr.processBufferedAudio();
    records.push_back(recordSince(asr, seen));
    EXPECT_EQ(asr.processedChunks(), static_cast<std::int64_t>(records.size()));
    EXPECT_FALSE(asr.finish().empty());
    return records;
}

TEST(EouParity, MatchesTheReferenceChunkForChunkFusedAndSeparate) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    vd::test::TempDir dir;
    const fs::path folder = dir / "set";
    const nlohmann::json names{{"family", "eou"}, {"size", "test"}};
    vd::test::exportTorchFolders(vd::test::streaming::parityScript(), folder, names);
    const auto audio = vd::test::streaming::spokenAudio(dir.path());
    vd::test::writeNpy(dir / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
    const auto g = eou::geometry(StreamingChunkSize::ms320);

    // One reference run per path, fused first.
    const nlohmann::json runs =
        vd::test::runTorchReference(vd::test::streaming::parityScript(), "stream", folder, names,
                                    {{"audio", (dir / "audio.npy").string()},
                                     {"fused", {true, false}},
                                     {"threads", 1},
                                     {"feed", "chunks"},
                                     {"chunk_samples", g.chunkSamples},
                                     {"shift_samples", g.shiftSamples},
                                     {"valid_output_len", g.validOutputLen},
                                     {"pre_cache_size", g.preCacheSize},
                                     {"debounce_ms", 1280}});
    ASSERT_EQ(runs.size(), 2u);
    for (const bool fused : {true, false}) {
        SCOPED_TRACE(fused ? "fused" : "prediction network and joint");
        const auto reference = vd::test::streaming::chunksOf(runs[fused ? 0 : 1]);
        const auto ours = streamOurs(folder, audio, fused);

        ASSERT_EQ(ours.size(), reference.size());
        std::size_t tokens = 0, silentChunks = 0, ends = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i], reference[i])
                << "chunk " << i << "\nours      " << vd::test::streaming::describe(ours[i]) << "\nreference "
                << vd::test::streaming::describe(reference[i]);
            tokens += ours[i].tokens.size();
            if (ours[i].tokens.empty()) ++silentChunks;
            ends += ours[i].eouMs.size();
        }
        EXPECT_GT(tokens, 30u);
        EXPECT_GT(silentChunks, 10u);
        // One utterance end, confirmed after the debounce in the first pause.
        EXPECT_EQ(ends, 1u);
    }
}

}  // namespace
}  // namespace vd::speech

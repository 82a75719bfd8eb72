// Parity with a random-weight model of the streaming Sortformer's shape
// (reference/sortformer_parity.py, exported by python3-torch): 40 windows
// streamed through our diarizer, replayed by the Python reference on the
// same model.pt with the numpy speaker-cache update running its state; each
// window's probabilities, the FIFO and the cache after it, and the confirmed
// probabilities agree to 1e-5.

#include <random>

#include <gtest/gtest.h>

#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/support/PythonReference.hpp"

namespace vd::speech::test {
namespace {

const fs::path script() {
    return vd::test::sourceRoot() / "tests/speech/Diarizer/Sortformer/reference/sortformer_parity.py";
}

// The sizes are asserted first, since a largest difference is meaningful only between equal
// lengths. A failed ASSERT leaves this helper and not the test that called it, so the later
// comparisons still run.
void expectClose(std::span<const float> ours, std::span<const float> reference, const std::string& what) {
    ASSERT_EQ(ours.size(), reference.size()) << what;
    EXPECT_LE(vd::test::maxAbsDifference(ours, reference), 1e-5) << what;
}

TEST(SortformerParityTest, FortyWindowsAgreeWithTheTorchReference) {
    if (!vd::test::pythonHas({"numpy", "torch"})) GTEST_SKIP() << "needs /usr/bin/python3 with numpy and torch";
    const fs::path work = fs::temp_directory_path() / "sortformer-parity";
    const fs::path bundle = work / "Sortformer_v2.1.mlmodelc";
    vd::test::runPython(script(), {"export", bundle.string(), "11"});

    const auto config = SortformerConfig::fastV2_1();
    SortformerDiarizer diarizer(config);
    auto loaded = SortformerModels::load(config, bundle);
    EXPECT_EQ(loaded.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    // The relay stands between the diarizer and the real model and records what goes in and comes
    // out of each step. The diarizer gets it in place of the loaded model, so the recorded inputs
    // are the ones it built itself.
    auto relay = std::make_shared<RelayModel>(loaded.mainModel);
    diarizer.initialize(SortformerModels(config, relay, 0));

    // 1,976 mel frames: exactly 40 full windows.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> d(-0.4f, 0.4f);
    // 40 windows need 40 * 48 = 1,920 core frames plus 56 frames of right context for the last
    // one, which makes 1,976.
    std::vector<float> audio(1975 * 160 + 200);
    // The loudness factor runs through 0.2, 0.6 and 1.0, one second each at 16,000 samples per
    // second, and then starts again.
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // Loudness that changes every second, so the speakers' slots differ.
        audio[i] = d(random) * (0.2f + static_cast<float>((i / 16000) % 3) * 0.4f);
    }
    // A piece of 4,000 samples is 25 hops of 160, less than the 48 frames of a core, so the
    // diarizer has to carry audio over between calls. The last piece has just 200 samples, which
    // is why the size goes through std::min.
    for (std::size_t at = 0; at < audio.size(); at += 4000) {
        diarizer.process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at)),
                         std::nullopt);
    }
    const std::size_t windows = relay->inputsSeen.size();
    ASSERT_EQ(windows, 40u);

    std::vector<float> chunks;
    std::vector<std::int32_t> lengths, contexts;
    for (std::size_t k = 0; k < windows; ++k) {
        const auto& in = relay->inputsSeen[k];
        // The padded chunk is stored whole, 112 * 128 values per window, so that the flat vector
        // can be written as one array. lengths tells how many of its rows are real.
        chunks.insert(chunks.end(), in.at("chunk").begin(), in.at("chunk").end());
        lengths.push_back(static_cast<std::int32_t>(in.at("chunk_lengths").at(0)));
        // Left and right context are stored as a pair per window, in encoder frames. The first
        // window has nothing to its left; the later ones have 1.
        contexts.push_back(k == 0 ? 0 : 1);
        contexts.push_back(7);
    }
    const fs::path inputs = work / "inputs";
    const fs::path outputs = work / "outputs";
    fs::create_directories(inputs);
    fs::create_directories(outputs);
    vd::test::writeNpy(inputs / "chunks.npy", chunks, {static_cast<std::int64_t>(windows), 112, 128});
    vd::test::writeNpy(inputs / "lengths.npy", lengths, {static_cast<std::int64_t>(windows)});
    vd::test::writeNpy(inputs / "contexts.npy", contexts, {static_cast<std::int64_t>(windows), 2});
    vd::test::runPython(script(), {"replay", bundle.string(), inputs.string(), outputs.string()});

    for (std::size_t k = 0; k < windows; ++k) {
        SCOPED_TRACE("window " + std::to_string(k));
        const auto reference = [&](const char* name) {
            return vd::test::readNpy(outputs / (std::string(name) + "_" + std::to_string(k) + ".npy")).floats();
        };
        const auto preds = reference("preds");
        const auto& ours = relay->outputsSeen[k].at("speaker_preds");
        // The reference may return fewer values than our model's output holds. This check has to
        // precede first(), which must not be asked for more than the span contains.
        ASSERT_LE(preds.size(), ours.size());
        expectClose(std::span<const float>(ours).first(preds.size()), preds, "speaker_preds");

        // Our state after window k is what window k + 1 was given.
        const auto fifo = reference("fifo");
        const auto cache = reference("cache");
        if (k + 1 < windows) {
            const auto& next = relay->inputsSeen[k + 1];
            // The model's inputs are padded to full size, so the valid part is the length times
            // 512 values. It must equal the reference's size before the two are compared.
            ASSERT_EQ(static_cast<std::size_t>(next.at("fifo_lengths").at(0)) * 512, fifo.size());
            ASSERT_EQ(static_cast<std::size_t>(next.at("spkcache_lengths").at(0)) * 512, cache.size());
            expectClose(std::span<const float>(next.at("fifo")).first(fifo.size()), fifo, "fifo");
            expectClose(std::span<const float>(next.at("spkcache")).first(cache.size()), cache, "spkcache");
        } else {
            // No later window shows the state after the last one, so it is read from the diarizer
            // itself. Here the vectors are compared whole, without cutting off padding.
            const auto state = diarizer.state();
            expectClose(state.fifo, fifo, "fifo");
            expectClose(state.spkcache, cache, "spkcache");
        }
    }
    // 40 windows of 6 encoder frames make 240, more than the 40 + 188 = 228 that FIFO and cache
    // hold together, so this run should have compressed the cache.
    EXPECT_TRUE(diarizer.state().spkcachePreds) << "the cache was never compressed";
    expectClose(diarizer.timeline()->finalizedPredictions(), vd::test::readNpy(outputs / "confirmed.npy").floats(),
                "confirmed");
    // A failed ASSERT returns before this line, so the exported model and the arrays then stay in
    // the work folder.
    fs::remove_all(work);
}

}  // namespace
}  // namespace vd::speech::test

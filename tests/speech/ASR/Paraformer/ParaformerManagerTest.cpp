// Transcription through tiny TorchScript models: the preprocessor makes one
// frame per 160 samples whose first value is the block's first sample, the
// encoder passes it on as the frame's weight (and reports its bucket and
// length), and the decoder spells a scripted id per token slot. The
// timestamp derivation is replayed by a numpy reference.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "speech/ASR/Paraformer/ParaformerManager.hpp"
#include "speech/Paraformer.hpp"
#include "speech/Shared/ASRError.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/support/TinyModels.hpp"

#include <nlohmann/json.hpp>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Shared by the decoder's logits, vocab.json and the logits built by hand in the replay test,
// which must agree on the number of classes. Valid ids are 0 to 1099.
constexpr int vocabularySize = 1100;

// SLOT_IDS scripts the decoder's best id per slot (blank after them); an
// empty script makes it report the encoder's bucket, its speech_lengths,
// elen and tn in slots 0 to 3.
void writeModels(const fs::path& folder, const std::vector<int>& slotIds, int alphaRows = -1) {
    namespace t = vd::ml::test;
    // Dividing by 32768 undoes the manager's scaling to the 16-bit range, so a sample of 0.5 comes
    // out as a weight of 0.5. The 559 zeros fill each frame up to the 560 features the encoder
    // declares, and samples after the last whole block of 160 are dropped.
    t::saveModule(folder / "ParaformerPreprocessor.mlmodelc" / "model.pt", R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    n = waveform.size(1)
    frames = n // 160
    firsts = waveform[0, 0:frames * 160:160] / 32768.0
    features = torch.cat([firsts.reshape([1, frames, 1]), torch.zeros([1, frames, 559])], 2)
    return {"features": features}
)");
    t::writeMetadata(folder / "ParaformerPreprocessor.mlmodelc",
                     R"({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, -1]}]})");
    // Channel 0 keeps the weight, channel 1 holds the padded length and channel 2 the true length.
    // With 509 zeros that makes the 512 channels the next two models declare. Both lengths are
    // repeated in every frame, so the decoder can read them from frame 0.
    t::saveModule(folder / "ParaformerEncoder.mlmodelc" / "model.pt", R"(
def forward(self, speech: Tensor, speech_lengths: Tensor) -> Dict[str, Tensor]:
    b = speech.size(1)
    weights = speech[:, :, 0:1]
    bucket = torch.full([1, b, 1], float(b))
    lengths = torch.full([1, b, 1], 1.0) * speech_lengths.float().reshape([1, 1, 1])
    return {"enc_out": torch.cat([weights, bucket, lengths, torch.zeros([1, b, 509])], 2)}
)");
    t::writeMetadata(folder / "ParaformerEncoder.mlmodelc",
                     R"({"inputs": [{"name": "speech", "dataType": "float32", "shape": [1, -1, 560]},
                                    {"name": "speech_lengths", "dataType": "int32", "shape": [1]}]})");
    // A non-negative alphaRows cuts the weights to that many frames to provoke the short-output
    // error; a negative one leaves the output whole.
    const std::string rows = alphaRows < 0 ? "" : "[:, 0:" + std::to_string(alphaRows) + "]";
    t::saveModule(folder / "ParaformerCifAlphas.mlmodelc" / "model.pt", R"(
def forward(self, enc_out: Tensor) -> Dict[str, Tensor]:
    return {"alphas": enc_out[:, :, 0])" + rows + R"(}
)");
    t::writeMetadata(folder / "ParaformerCifAlphas.mlmodelc",
                     R"({"inputs": [{"name": "enc_out", "dataType": "float32", "shape": [1, -1, 512]}]})");
    // An empty script yields "[]", which selects the reporting branch of the decoder below. The
    // List[int] annotation is needed there because TorchScript takes a bare empty list for a list
    // of tensors.
    std::string table;
    for (int id : slotIds) table += (table.empty() ? "" : ", ") + std::to_string(id);
    // Comparing every class with the slot's id gives one-hot logits of shape [1, 128, 1100], so
    // the best class is the scripted id. An id of 1100 or more matches no class and leaves its row
    // all zero. In reporting mode the numbers are themselves ids: 512 lights class 512, whose
    // piece spells "512". Reported values therefore have to lie between 3 and 999 to read back
    // plainly.
    t::saveModule(folder / "ParaformerDecoder.mlmodelc" / "model.pt", R"(
def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor) -> Dict[str, Tensor]:
    table: List[int] = [)" + table + R"(]
    ids = torch.zeros([128]).long()
    if len(table) == 0:
        ids[0] = enc[0, 0, 1].long()
        ids[1] = enc[0, 0, 2].long()
        ids[2] = elen[0].long()
        ids[3] = tn[0].long()
    else:
        for j in range(min(len(table), 128)):
            ids[j] = table[j]
    classes = torch.arange()" + std::to_string(vocabularySize) + R"().reshape([1, 1, -1])
    return {"logits": (classes == ids.reshape([1, 128, 1])).float()}
)");
    t::writeMetadata(folder / "ParaformerDecoder.mlmodelc",
                     R"({"inputs": [{"name": "enc", "dataType": "float32", "shape": [1, 512, 512]},
                                    {"name": "elen", "dataType": "int32", "shape": [1]},
                                    {"name": "ac", "dataType": "float32", "shape": [1, 128, 512]},
                                    {"name": "tn", "dataType": "int32", "shape": [1]}]})");
    // Ids from 3 on spell " <id>"; a few carry the continuation suffix.
    std::ostringstream vocab;
    vocab << R"(["<blank>", "<s>", "</s>")";
    // The three escaped bytes are the UTF-8 form of "▁", the word-start mark. Splitting the
    // literal before the id keeps its digits out of the hex escape. Ids from 1000 on end in "@@",
    // which joins them to the next piece in timed segments.
    for (int id = 3; id < vocabularySize; ++id) vocab << ", \"\xE2\x96\x81" << id << (id >= 1000 ? "@@" : "") << '"';
    vocab << "]";
    std::ofstream(folder / "vocab.json") << vocab.str();
}

// One block of 160 samples per frame whose first sample is the frame's weight.
std::vector<float> weightSpelling(const std::vector<float>& weights) {
    // Only the first sample of each block carries the weight, because the preprocessor reads every
    // 160th sample and ignores the rest.
    std::vector<float> samples(weights.size() * 160, 0.0f);
    for (std::size_t i = 0; i < weights.size(); ++i) samples[i * 160] = weights[i];
    return samples;
}

struct Fixture : ::testing::Test {
    vd::test::TempDir dir;
    std::unique_ptr<ParaformerManager> manager(const std::vector<int>& slotIds, int alphaRows = -1) {
        // The files must be written before load reads them. GoogleTest builds a new fixture for
        // each test, so every test starts with its own folder.
        writeModels(dir.path(), slotIds, alphaRows);
        return std::make_unique<ParaformerManager>(ParaformerModels::load(dir.path()));
    }
};

using ParaformerManagerTest = Fixture;

TEST_F(ParaformerManagerTest, LongAudioIsCutToTheLargestDecoderInput) {
    // The empty script makes the text read as bucket, speech_lengths, elen and tn, in that order.
    auto paraformer = manager({});
    vd::test::SpeechLogCapture logs;
    // 600 frames are cut to 512, whose weights of 0.5 sum to 256 tokens, and these are capped at
    // the decoder's 128 slots.
    EXPECT_EQ(paraformer->transcribe(weightSpelling(std::vector<float>(600, 0.5f))), "512 512 512 128");
    EXPECT_EQ(logs.count("audio too long (600 frames); truncating to 512"), 1u);
    // 100 frames: bucket 128, 50 tokens (the tail adds nothing after 100 × 0.5).
    EXPECT_EQ(paraformer->transcribe(weightSpelling(std::vector<float>(100, 0.5f))), "128 100 100 50");
    // 150 tokens are more than the decoder's slots.
    EXPECT_EQ(paraformer->transcribe(weightSpelling(std::vector<float>(150, 1.0f))), "256 150 150 128");
}

TEST_F(ParaformerManagerTest, SpellsTheScriptedPiecesAndSkipsSpecialIds) {
    // The last entry, 2000, lies outside the 1100 classes, so its slot has no class that stands
    // out.
    auto paraformer = manager({0, 5, 1, 2, 1000, 6, 7, 2000});
    // Three frames of weight 1 fire three tokens; slots 0 to 2 decode.
    EXPECT_EQ(paraformer->transcribe(weightSpelling({1, 1, 1})), "5");
    // Eight tokens: 0, 1, 2 and the id the vocabulary lacks are dropped; the
    // continuation suffix stays in plain text.
    EXPECT_EQ(paraformer->transcribe(weightSpelling({1, 1, 1, 1, 1, 1, 1, 1})), "5 1000@@ 6 7");
}

TEST_F(ParaformerManagerTest, NothingFiresOrNothingHeardGivesNothing) {
    auto paraformer = manager({5, 6});
    EXPECT_EQ(paraformer->transcribe(std::vector<float>{}), "");
    EXPECT_TRUE(paraformer->transcribeWithTimestamps(std::vector<float>{}).empty());
    // 100 samples are less than one block of 160, so there is no frame to decode.
    EXPECT_EQ(paraformer->transcribe(std::vector<float>(100, 0.0f)), "");
    // 0.1 + 0.1 plus the tail of 0.45 is 0.65, which stays below 1, so no token fires although
    // there are frames.
    EXPECT_EQ(paraformer->transcribe(weightSpelling({0.1f, 0.1f})), "");
    EXPECT_TRUE(paraformer->transcribeWithTimestamps(weightSpelling({0.1f, 0.1f})).empty());
    // Samples that are not a number never fire and never crash.
    EXPECT_EQ(paraformer->transcribe(weightSpelling({NAN, NAN, 1, NAN})), "5");
}

TEST_F(ParaformerManagerTest, ShortModelOutputsAreRefusedByName) {
    // The second argument cuts the weights to two, while the three blocks below make three frames.
    auto paraformer = manager({5}, 2);
    try {
        paraformer->transcribe(weightSpelling({1, 1, 1}));
        ADD_FAILURE() << "accepted two weights for three frames";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::string(error.what()).ends_with("Paraformer output `alphas` has 2 weights, needs 3"))
            << error.what();
    }
}

TEST_F(ParaformerManagerTest, TranscribesFilesOfOtherFormats) {
    auto paraformer = manager({5, 6});
    // 16-bit stereo at 8 kHz holding a level of 0.25: converted to 16 kHz
    // mono, its 50 frames of weight about 0.25 fire about twelve tokens.
    const fs::path wav = dir.path() / "clip.wav";
    // A sine of 0 Hz stays at zero and dcshift lifts it to a constant 0.25, so whichever sample
    // starts a block gives about the same weight. Half a second at 16 kHz is 8,000 samples or 50
    // frames.
    const std::string command = "sox -n -r 8000 -c 2 -b 16 " + wav.string() + " synth 0.5 sine 0 dcshift 0.25";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = paraformer->transcribe(wav);
    // Only the first two slots are scripted; the other tokens decode to blanks and vanish from the
    // text.
    EXPECT_EQ(text, "5 6");
    EXPECT_THROW(paraformer->transcribe(dir.path() / "missing.wav"), std::exception);
}

TEST(ParaformerTimestamps, SupportingOperations) {
    // At most one index is given per frame and the excess is carried: 0.5 + 0.6 fires frame 1 and
    // leaves about 0.1, adding 2.0 fires frame 2 and leaves about 1.1, which fires frame 3
    // although its own weight is 0. The value that is not a number adds nothing.
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices(std::vector<float>{0.5f, 0.6f, 2.0f, 0.0f, NAN}, 0.9999f),
              (std::vector<int>{1, 2, 3}));
    // A step of 0.01 s is 160 samples. Exactly one step gives an empty envelope, while 330 samples
    // give two values and the last 10 add none.
    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    EXPECT_EQ(ParaformerManager::energyEnvelope(std::vector<float>(330, 0.5f), 16000, 0.01),
              (std::vector<float>{0.5f, 0.5f}));
    // At the edges the mean covers only the values that exist: (3 + 0) / 2 = 1.5 and (0 + 6) / 2 =
    // 3, with (3 + 0 + 0) / 3 = 1 inside. An input no longer than the window, as on the next line,
    // comes back unchanged.
    EXPECT_EQ(ParaformerManager::smooth({3, 0, 0, 6}, 3), (std::vector<float>{1.5f, 1, 2, 3}));
    EXPECT_EQ(ParaformerManager::smooth({3, 0, 6}, 3), (std::vector<float>{3, 0, 6}));
    // The result is an element of the sorted values, not an interpolation: for 1, 2, 3, 5 the half
    // point gives 2 rather than 2.5. Empty input gives 0 instead of reading out of range.
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3, 2}, 0.5f), 2.0f);
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3, 2}, 1.0f), 5.0f);
}

TEST_F(ParaformerManagerTest, SilenceLaysTokensOutOneAfterAnother) {
    // Weights 1 every third frame: tokens at 0.0, 0.18, 0.36 s of 1 s.
    auto paraformer = manager({5, 1000, 6});
    std::vector<float> weights(50, 0.0f);
    weights[0] = weights[3] = weights[6] = 1.0f;
    std::vector<float> samples = weightSpelling(weights);
    // The 50 blocks cover 8,000 samples, and zeros extend them to one full second.
    samples.resize(16000, 0.0f);
    const auto segments = paraformer->transcribeWithTimestamps(samples);
    // Three tokens make two segments: "1000@@" loses its suffix and merges with the following "6"
    // into "10006".
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "5");
    EXPECT_EQ(segments[1].text, "10006");
    EXPECT_DOUBLE_EQ(segments[0].startTime, 0.0);
}

TEST(ParaformerFetch, FetchesOnlyThePrecisionsFilesAndTheFrontTranscribes) {
    vd::test::FakeModelHub hub;
    // The environment refers to the hub, so the hub is declared first and outlives it.
    vd::test::HubEnvironment env{hub};
    const fs::path root = env.home() / "models";
    {
        vd::test::TempDir dir;
        writeModels(dir.path(), {5, 6});
        // The int8 files stand beside the fp16 ones in the repository.
        fs::copy(dir.path() / "ParaformerEncoder.mlmodelc", dir.path() / "ParaformerEncoder_int8.mlmodelc",
                 fs::copy_options::recursive);
        fs::copy(dir.path() / "ParaformerDecoder.mlmodelc", dir.path() / "ParaformerDecoder_int8.mlmodelc",
                 fs::copy_options::recursive);
        hub.putAll(Repo(Repo::paraformerLargeZh).remotePath(), vd::test::repositoryFiles(dir.path()));
    }
    const fs::path folder = ParaformerModels::download(ParaformerPrecision::int8, false, {}, root);
    EXPECT_EQ(folder, root / "paraformer-large-zh");
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    const auto fetched = hub.fetchedFiles().size();
    // A second download finds the complete set, returns the same folder and fetches nothing, which
    // the unchanged file count shows.
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8, false, {}, root), folder);
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
    EXPECT_EQ(env.log().count("Paraformer models already present at: " + folder.string()), 1u);

    ParaformerRecognizer recognizer({.modelsRoot = root, .precision = ParaformerRecognizer::Options::Precision::int8});
    // Transcribing before prepare is a caller's error and throws instead of loading the models
    // silently.
    EXPECT_THROW(recognizer.transcribe(weightSpelling({1, 1})), std::logic_error);
    recognizer.prepare();
    // Two frames of weight 1 fire two tokens, and the two scripted ids spell them.
    EXPECT_EQ(recognizer.transcribe(weightSpelling({1, 1})), "5 6");
    const auto segments = recognizer.transcribeWithTimestamps(weightSpelling({1, 1}));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].text, "6");
}

// Random weights and rows, random pieces over noise bursts and silences,
// and spoken words with pauses between them: our fire frames, embeddings
// and segments against the numpy replay.
TEST_F(ParaformerManagerTest, MatchesTheNumpyReplay) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3 with numpy is missing";
    // Its models never run in this test; the manager supplies the vocabulary and the timestamp
    // code, and the logits are built by hand below.
    auto paraformer = manager({5});
    // The fixed seed repeats the same cases on every run. All draws share this generator, so
    // adding or moving one changes every case after it.
    std::mt19937 random(67);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    nlohmann::json cif = nlohmann::json::array();
    std::vector<std::vector<std::vector<float>>> cifRows;
    std::vector<std::vector<float>> cifAlphas;
    for (int n = 0; n < 40; ++n) {
        // Case 0 is always empty; the others have 0 to 59 frames.
        const int frames = n == 0 ? 0 : static_cast<int>(random() % 60);
        std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(4));
        std::vector<float> alphas;
        for (auto& row : rows) {
            for (float& v : row) v = unit(random) * 2.0f - 1.0f;
            // About one weight in ten lies between 1 and 3, so an excess often carries over and
            // makes following frames fire with negative shares. The rest stay below 0.7 and need
            // several frames to fire.
            alphas.push_back(random() % 10 == 0 ? 1.0f + 2.0f * unit(random) : 0.7f * unit(random));
        }
        cif.push_back({{"rows", rows}, {"alphas", alphas}});
        cifRows.push_back(rows);
        cifAlphas.push_back(alphas);
    }

    vd::test::TempDir dir;
    struct TimedCase {
        std::vector<int> ids;
        std::vector<float> alphas;
        std::vector<float> audio;
    };
    std::vector<TimedCase> timed;
    for (int n = 0; n < 40; ++n) {
        TimedCase c;
        const int frames = 5 + static_cast<int>(random() % 200);
        // Every seventh clip has zero weights throughout, so its tokens have no fire frames to
        // take their times from.
        for (int t = 0; t < frames; ++t) c.alphas.push_back(n % 7 == 0 ? 0.0f : 0.6f * unit(random));
        const int tokens = 1 + static_cast<int>(random() % 20);
        for (int j = 0; j < tokens; ++j) {
            const int kind = static_cast<int>(random() % 10);
            // One id in ten is a special one from 0 to 2, two in ten carry the "@@" suffix, and
            // the rest are plain pieces from 3 to 992.
            c.ids.push_back(kind == 0  ? static_cast<int>(random() % 3)
                            : kind < 3 ? 1000 + static_cast<int>(random() % 99)
                                       : 3 + static_cast<int>(random() % 990));
        }
        // Noise bursts between silences; a few clips are silent or tiny.
        const std::size_t length = n % 11 == 0 ? 100 : static_cast<std::size_t>(frames) * 960 + random() % 4000;
        bool loud = false;
        while (c.audio.size() < length) {
            const std::size_t run = 800 + random() % 8000;
            for (std::size_t i = 0; i < run && c.audio.size() < length; ++i) {
                // Every fifth clip ignores the loud flag and stays near silence; elsewhere runs of
                // about ±0.3 and ±0.0005 alternate.
                c.audio.push_back(loud && n % 5 != 0 ? (unit(random) - 0.5f) * 0.6f : (unit(random) - 0.5f) * 0.001f);
            }
            loud = !loud;
        }
        timed.push_back(std::move(c));
    }
    // Spoken words with 300 ms pauses.
    for (const char* words : {"one two three four", "the quick brown fox jumps"}) {
        // The first three letters name the file, giving one.wav and the.wav, so a further phrase
        // needs a different beginning.
        const fs::path wav = dir.path() / (std::string(words).substr(0, 3) + ".wav");
        const std::string command = std::string("espeak-ng -g 30 -w ") + wav.string() + " \"" + words + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0);
        TimedCase c;
        c.audio = AudioConverter().resampleAudioFile(wav);
        const int frames = static_cast<int>(c.audio.size() / 960);
        for (int t = 0; t < frames; ++t) c.alphas.push_back(0.35f * unit(random));
        for (int j = 0; j < 8; ++j) c.ids.push_back(3 + static_cast<int>(random() % 1090));
        timed.push_back(std::move(c));
    }

    nlohmann::json timestamps = nlohmann::json::array();
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const fs::path audio = dir.path() / ("audio" + std::to_string(i) + ".npy");
        vd::test::writeNpy(audio, timed[i].audio, {static_cast<std::int64_t>(timed[i].audio.size())});
        std::vector<std::string> pieces;
        for (int id : timed[i].ids) {
            // The reference receives pieces with the special ids already removed, whereas our side
            // gets them in the logits and must drop them itself. The spelling has to match
            // vocab.json from writeModels.
            if (id > 2) pieces.push_back("\xE2\x96\x81" + std::to_string(id) + (id >= 1000 ? "@@" : ""));
        }
        timestamps.push_back({{"pieces", pieces}, {"alphas", timed[i].alphas}, {"audio", audio.string()}});
    }
    // The stream is a temporary, so the file is complete and closed before Python opens it.
    std::ofstream(dir.path() / "cases.json") << nlohmann::json{{"cif", cif}, {"timestamps", timestamps}}.dump();
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/ASR/Paraformer/reference/paraformer_reference.py",
                        {(dir.path() / "cases.json").string(), (dir.path() / "expected.json").string()});
    std::ifstream in(dir.path() / "expected.json");
    const auto expected = nlohmann::json::parse(in);

    for (std::size_t i = 0; i < cifRows.size(); ++i) {
        SCOPED_TRACE("cif case " + std::to_string(i));
        const auto ours = ParaformerCif::integrateAndFireWithFireFrames(cifRows[i], cifAlphas[i]);
        // Frame indices must be equal, while embeddings may differ by rounding.
        EXPECT_EQ(ours.fireFrames, expected["cif"][i]["fireFrames"].get<std::vector<int>>());
        const auto theirs = expected["cif"][i]["embeds"].get<std::vector<std::vector<float>>>();
        ASSERT_EQ(ours.embeds.size(), theirs.size());
        for (std::size_t k = 0; k < theirs.size(); ++k) {
            for (std::size_t d = 0; d < theirs[k].size(); ++d) EXPECT_NEAR(ours.embeds[k][d], theirs[k][d], 1e-6);
        }
    }
    std::size_t segmentCount = 0;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        SCOPED_TRACE("timestamp case " + std::to_string(i));
        vd::ml::MultiArray logits({1, 128, vocabularySize}, vd::ml::DataType::float32);
        // Every class starts at zero, so the single 1 set per slot below is its clear maximum.
        // There are at most 20 ids, well within the 128 slots.
        std::fill(logits.dataAs<float>(), logits.dataAs<float>() + logits.count(), 0.0f);
        for (std::size_t j = 0; j < timed[i].ids.size(); ++j) {
            logits.set({0, static_cast<std::int64_t>(j), timed[i].ids[j]}, 1.0);
        }
        // The token count is the number of ids, special ones included, and not what the weights
        // would fire, so the two may disagree and both sides must handle that alike.
        const auto ours = paraformer->decodeWithTimestamps(logits, static_cast<int>(timed[i].ids.size()),
                                                           timed[i].alphas, timed[i].audio);
        const auto& theirs = expected["timestamps"][i];
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t k = 0; k < ours.size(); ++k) {
            EXPECT_NEAR(ours[k].startTime, theirs[k][0].get<double>(), 1e-9);
            EXPECT_NEAR(ours[k].endTime, theirs[k][1].get<double>(), 1e-9);
            EXPECT_EQ(ours[k].text, theirs[k][2].get<std::string>());
        }
        segmentCount += ours.size();
    }
    // More segments than clips are required, so two sides that agree only on empty results cannot
    // pass.
    EXPECT_GT(segmentCount, timed.size());
}

}  // namespace
}  // namespace vd::speech

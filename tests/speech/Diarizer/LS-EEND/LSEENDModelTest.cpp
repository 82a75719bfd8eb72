// The LS-EEND model contract: the "config" metadata and what it refuses,
// the recurrent state and the input object, one prediction step, and the
// download of one model folder from its repository's sub-path.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/Json.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech::test {
namespace {

// Turns a throw into its what() text so that it can be compared as a string. A run that throws
// nothing gives an empty string, so a comparison with an expected message also fails when a bad
// call is accepted. Exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(LSEENDMetadataTest, BothSpellingsOfTheKeysDecodeToTheSameRecord) {
    const auto m = toneMetadata(4, 3);
    EXPECT_EQ(LSEENDMetadata::fromConfigText(configText(m, true)), m);
    EXPECT_EQ(LSEENDMetadata::fromConfigText(configText(m, false)), m);

    // nFFT() rounds the window length up to a power of two: 400 becomes 512, while 512 already is
    // one and must stay. headDim() is 256 / 4 = 64. The edits go to a copy because m is still
    // needed unchanged for the last check.
    LSEENDMetadata published = m;
    published.winLength = 400;
    published.nUnits = 256;
    published.nHeads = 4;
    EXPECT_EQ(published.nFFT(), 512);
    EXPECT_EQ(published.headDim(), 64);
    published.winLength = 512;
    EXPECT_EQ(published.nFFT(), 512);
    // The chunk's 4 output frames span 3 steps of 10 mel frames, and the context adds 7 on both
    // sides of a centre frame: 30 + 14 + 1 = 45.
    EXPECT_EQ(m.melFrames(), 3 * 10 + 2 * 7 + 1);
}

TEST(LSEENDMetadataTest, BadConfigsAreRefusedNamingTheKey) {
    // The flag picks the error a case must raise: LSEENDError when the value decodes but is out of
    // range, JsonError when the key is missing or has the wrong type. The expected name is the
    // field spelling although the edits use snake case keys, so erasing n_heads must produce a
    // message that says nHeads.
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> edit;
        const char* named;
        bool initializationFailed;
    };
    const Case cases[] = {
        {"missing key", [](nlohmann::json& j) { j.erase("n_heads"); }, "nHeads", false},
        {"mistyped key", [](nlohmann::json& j) { j["chunk_size"] = "four"; }, "chunkSize", false},
        {"no heads", [](nlohmann::json& j) { j["n_heads"] = 0; }, "nHeads", true},
        {"negative hop", [](nlohmann::json& j) { j["hop_length"] = -80; }, "hopLength", true},
        {"no speakers", [](nlohmann::json& j) { j["max_speakers"] = 0; }, "maxSpeakers", true},
        {"endless frame", [](nlohmann::json& j) { j["frame_duration_seconds"] = 0; }, "frameDurationSeconds", true},
        {"huge decoder state",
         [](nlohmann::json& j) {
             // Both numbers matter only through their product. With the tone model's 2 heads of 8
             // x 8, the decoder state would take 4096 * 4096 * 2 * 8 * 8 = 2^31 floats, so the
             // refusal has to come from the size of the whole array.
             j["dec_n_layers"] = 4096;
             j["max_nspks"] = 4096;
         },
         "decNLayers", true},
        {"huge units", [](nlohmann::json& j) { j["n_units"] = std::int64_t{1} << 40; }, "nUnits", true},
    };
    for (const auto& c : cases) {
        // The text is parsed afresh for each case, so an edit cannot leak into the next one and
        // the named key is the only thing wrong.
        auto j = nlohmann::json::parse(configText(toneMetadata(4, 3)));
        c.edit(j);
        // Both handlers check the flag, so a refusal with the wrong one of the two error types
        // fails the case just as an accepted config does.
        try {
            LSEENDMetadata::fromConfigText(j.dump());
            ADD_FAILURE() << c.what << " accepted";
        } catch (const LSEENDError& e) {
            EXPECT_TRUE(c.initializationFailed) << c.what << ": " << e.what();
            EXPECT_EQ(e.code(), LSEENDError::Code::initializationFailed) << c.what;
            EXPECT_NE(e.message().find(c.named), std::string::npos) << c.what << ": " << e.message();
        } catch (const vd::json::JsonError& e) {
            EXPECT_FALSE(c.initializationFailed) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Valid JSON that is not an object and JSON cut off in the middle must both surface as
    // JsonError, not as an error type of the parser library.
    EXPECT_THROW(LSEENDMetadata::fromConfigText("[1, 2]"), vd::json::JsonError);
    EXPECT_THROW(LSEENDMetadata::fromConfigText("{\"chunk_size\": "), vd::json::JsonError);
}

TEST(LSEENDMetadataTest, AModelWithoutConfigIsRefused) {
    vd::test::TempDir dir;
    const auto folder = dir.path() / "bare.mlmodelc";
    // An engaged but empty config makes the writer leave the entry out. Leaving the option unset
    // would write the default config text instead, and the model would load.
    writeToneLSEEND(folder, toneMetadata(), {.config = std::string()});
    try {
        LSEENDModel model(folder, vd::ml::ComputeUnits::cpuOnly);
        FAIL() << "loaded";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.code(), LSEENDError::Code::initializationFailed);
        EXPECT_EQ(e.message(), "No `config` found in model metadata");
    }
}

TEST(LSEENDInputTest, LoadInputsChecksTheMaskBeforeCopyingAnything) {
    const auto m = toneMetadata(4, 3);
    LSEENDInput input(m);
    const std::vector<float> mel(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.5f);

    // With no third argument the warm-up is derived from the mask: two leading zeros give 2. The
    // next call passes 3 with a mask of all ones, which shows that an explicit count wins over the
    // mask.
    input.loadInputs(mel, std::vector<float>{0, 0, 1, 1});
    EXPECT_EQ(input.warmupFrames, 2);
    EXPECT_EQ(vd::ml::toFloats(input.decoderMask()), (std::vector<float>{0, 0, 1, 1}));
    input.loadInputs(mel, std::vector<float>{1, 1, 1, 1}, 3);
    EXPECT_EQ(input.warmupFrames, 3);

    // The values differ from the 0.5 already loaded, so even a partial copy before the refusal
    // would show in the mel comparison below. The mask, the mel window and the warm-up must all
    // still be those of the second load.
    const std::vector<float> other(mel.size(), 2.0f);
    try {
        input.loadInputs(other, std::vector<float>{0, 1, 1});
        FAIL() << "accepted";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.code(), LSEENDError::Code::invalidInputSize);
        EXPECT_EQ(e.message(), "Input size mismatch: new=3 expected=4");
    }
    EXPECT_EQ(vd::ml::toFloats(input.decoderMask()), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(vd::ml::toFloats(input.melFeatures()), mel);
    EXPECT_EQ(input.warmupFrames, 3);

    // A mel window of the wrong size fails after the mask went in.
    const auto wrong = std::vector<float>(mel.size() - 1, 1.0f);
    EXPECT_EQ(errorOf([&] {
                  input.loadInputs(wrong, std::vector<float>{0, 0, 0, 1});
              }),
              "Input size mismatch: new=" + std::to_string(wrong.size()) + " expected=" + std::to_string(mel.size()));
    EXPECT_EQ(vd::ml::toFloats(input.decoderMask()), (std::vector<float>{0, 0, 0, 1}));
}

TEST(LSEENDInputTest, AdvertisesTheEightInputsAndBindsTheStateAsOutputs) {
    const auto m = toneMetadata(2, 1);
    LSEENDInput input(m);
    EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                                           "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
    EXPECT_FALSE(input.featureValue("probs"));
    // The shapes follow from the metadata: 2 encoder layers, 2 heads and 16 / 2 = 8 units a head,
    // and a CNN window of 16 units by 2 * convDelay = 2 columns. The decoder state has one layer
    // with 4 slots, from maxNspks rather than maxSpeakers.
    EXPECT_EQ(input.state().encRetKv.shape(), (std::vector<std::int64_t>{2, 1, 2, 8, 8}));
    EXPECT_EQ(input.state().cnnWindow.shape(), (std::vector<std::int64_t>{1, 16, 2}));
    EXPECT_EQ(input.state().decRetKv.shape(), (std::vector<std::int64_t>{1, 4, 2, 8, 8}));

    const auto& backings = input.predictionOptions().outputBackings;
    // The seven are "probs" and the six new states. Each state checked here is bound to the very
    // array that is also fed as input, so a prediction overwrites the old state with the new one
    // and no copy back is needed.
    EXPECT_EQ(backings.size(), 7u);
    EXPECT_TRUE(backings.at("probs").isSame(input.outputProbs()));
    EXPECT_TRUE(backings.at("dec_kv_new").isSame(input.state().decRetKv));
    EXPECT_TRUE(input.featureValue("dec_kv")->multiArrayValue()->isSame(input.state().decRetKv));

    // A saved copy is independent; made live again, the outputs follow it.
    LSEENDState live = input.state();
    // The struct copy shares its arrays with the input, so this fill changes the input's own
    // state. Only copy() duplicates the values, which is why the saved 5s outlive the reset.
    vd::ml::fill(live.encRetScale, 5.0);
    LSEENDState saved = input.state().copy();
    input.resetState();
    EXPECT_EQ(vd::ml::toFloats(saved.encRetScale), (std::vector<float>{5, 5}));
    EXPECT_EQ(vd::ml::toFloats(input.state().encRetScale), (std::vector<float>{0, 0}));
    // setState() has to rebind the output arrays as well as the inputs. Otherwise the next
    // prediction would read the restored state but write its successor into the arrays that were
    // replaced.
    input.setState(saved);
    EXPECT_TRUE(input.predictionOptions().outputBackings.at("enc_scale_new").isSame(saved.encRetScale));
}

class LSEENDModelTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test gets a folder of its own and
    // the model names cannot collide.
    vd::test::TempDir dir;
};

TEST_F(LSEENDModelTest, APredictionAdvancesTheStateInPlaceAndDropsTheWarmUp) {
    const auto m = toneMetadata(4, 3);
    writeToneLSEEND(dir.path() / "m.mlmodelc", m);
    LSEENDModel model(dir.path() / "m.mlmodelc", vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(model.metadata(), m);

    LSEENDInput input(m);
    const std::vector<float> mel(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.0f);
    // Three leading zeros give a warm-up of 3, so 4 - 3 = 1 frame of 3 speakers comes back. The
    // mel values do not matter here, since the state checks below depend only on the number of
    // calls and the mask.
    input.loadInputs(mel, std::vector<float>{0, 0, 0, 1});
    const auto first = model.predict(input);
    ASSERT_EQ(first.size(), 1u * 3);  // one frame after three of warm-up
    EXPECT_EQ(vd::ml::toFloats(input.state().encRetScale), (std::vector<float>{1, 1}));
    EXPECT_EQ(vd::ml::toFloats(input.state().decRetScale), (std::vector<float>{1}));
    EXPECT_EQ(vd::ml::toFloats(input.state().encRetKv)[0], 1.0f);

    // A warm-up covering the chunk gives nothing, yet the state moves on.
    input.loadInputs(mel, std::vector<float>{1, 1, 1, 1}, 4);
    EXPECT_TRUE(model.predict(input).empty());
    // The encoder scale counts calls, 1 + 1 = 2, and the decoder scale adds the mask's sum, 1 + 4
    // = 5. The encoder memory follows x * 0.5 + 1, so 1 becomes 1.5; a lost update would leave 1
    // and a doubled one would give 1.75.
    EXPECT_EQ(vd::ml::toFloats(input.state().encRetScale), (std::vector<float>{2, 2}));
    EXPECT_EQ(vd::ml::toFloats(input.state().decRetScale), (std::vector<float>{5}));
    EXPECT_EQ(vd::ml::toFloats(input.state().encRetKv)[0], 1.5f);

    input.loadInputs(mel, std::vector<float>{1, 1, 1, 1}, 0);
    EXPECT_EQ(model.predict(input).size(), 4u * 3);
}

// A runtime answering in arrays of its own: the state still lands in the
// live arrays, padded rows are packed, and a "probs" that is not dense in
// its last dimension or holds too few rows is refused.
class OwnArraysModel final : public vd::ml::Model {
public:
    // The array comes from a callback run at each prediction, so a test chooses its shape and
    // strides. The config entry is needed because LSEENDModel takes its metadata from the model
    // description and refuses a model without it.
    OwnArraysModel(const LSEENDMetadata& m, std::function<vd::ml::MultiArray()> probs) : probs_(std::move(probs)) {
        description_.creatorDefinedMetadata["config"] = configText(m);
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    // The options are ignored on purpose: nothing is written to the output backings, so the caller
    // has to copy the returned states into its live arrays itself.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions&) override {
        std::map<std::string, vd::ml::FeatureValue> out;
        // Input and output names are paired by index, and each new state takes the shape of its
        // input. The constant 3 differs from the zeros of a fresh state, so a missing copy is
        // visible.
        for (std::size_t i = 0; i < 6; ++i) {
            const auto in = *inputs.featureValue(LSEENDState::inputNames()[i])->multiArrayValue();
            vd::ml::MultiArray next(in.shape(), vd::ml::DataType::float32);
            vd::ml::fill(next, 3.0);
            out.emplace(LSEENDState::outputNames()[i], vd::ml::FeatureValue(next));
        }
        out.emplace("probs", vd::ml::FeatureValue(probs_()));
        return vd::ml::DictionaryFeatureProvider(std::move(out));
    }

private:
    std::function<vd::ml::MultiArray()> probs_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

TEST_F(LSEENDModelTest, ProbabilitiesFromArraysOfTheRuntimesOwn) {
    const auto m = toneMetadata(2, 1);  // 3 speakers
    // Each value is its storage offset.
    const auto numbered = [](vd::ml::MultiArray a) {
        float* p = a.dataAs<float>();
        for (std::int64_t r = 0; r < 2; ++r) {
            for (std::int64_t c = 0; c < 3; ++c) p[r * a.strides()[1] + c] = static_cast<float>(r * a.strides()[1] + c);
        }
        return a;
    };
    // Rows padded to 5 values.
    LSEENDModel padded(std::make_shared<OwnArraysModel>(m, [&] {
        return numbered(vd::ml::MultiArray({1, 2, 3}, vd::ml::DataType::float32, {10, 5, 1}));
    }));
    LSEENDInput input(m);
    // The warm-up is set directly, without loadInputs(). It counts rows, so skipping one must move
    // by the stride of 5 and not by the 3 speakers; with 0 both rows come back without the padding
    // between them.
    input.warmupFrames = 1;
    EXPECT_EQ(padded.predict(input), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(vd::ml::toFloats(input.state().decRetScale), (std::vector<float>{3}));
    input.warmupFrames = 0;
    EXPECT_EQ(padded.predict(input), (std::vector<float>{0, 1, 2, 5, 6, 7}));

    LSEENDModel strided(std::make_shared<OwnArraysModel>(m, [] {
        return vd::ml::MultiArray({1, 2, 3}, vd::ml::DataType::float32, {12, 6, 2});
    }));
    try {
        strided.predict(input);
        FAIL() << "accepted";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.code(), LSEENDError::Code::inferenceFailed);
        EXPECT_EQ(e.message(), "Probs innermost stride must be 1. CoreML model produced strides: [12, 6, 2].");
    }

    // The model returns 1 row for a chunk of 2. The message must give both the shape received and
    // the number of rows needed.
    LSEENDModel shortRows(std::make_shared<OwnArraysModel>(m, [] {
        return vd::ml::MultiArray({1, 1, 3}, vd::ml::DataType::float32);
    }));
    try {
        shortRows.predict(input);
        FAIL() << "accepted";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.code(), LSEENDError::Code::inferenceFailed);
        EXPECT_NE(e.message().find("[1, 1, 3]"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("2 rows"), std::string::npos) << e.message();
    }
}

TEST_F(LSEENDModelTest, TheHubFetchesOnlyTheStepsFolderAndTheCacheServesItAfterwards) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    const auto variant = ModelNames::LSEEND::Variant(ModelNames::LSEEND::Variant::dihard3);
    const auto step = ModelNames::LSEEND::StepSize(ModelNames::LSEEND::StepSize::step200ms);
    const auto repo = variant.repo();
    const std::string relative = LSEENDModel::repositoryPath(variant, step);
    EXPECT_TRUE(relative.ends_with("200ms/ls_eend_dih3_200ms.mlmodelc")) << relative;

    const auto built = env.home() / "built";
    // The two folders differ in chunk size, 2 against 1, so the chunkSize check after loading
    // proves which one was fetched.
    writeToneLSEEND(built / "200", toneMetadata(2, 3));
    writeToneLSEEND(built / "100", toneMetadata(1, 3));
    std::map<std::string, std::string> files;
    // Maps a built folder to hub files: each regular file is stored under the prefix plus its path
    // relative to the folder. Directories are skipped because they exist on the hub only through
    // the paths of their files.
    const auto add = [&](const fs::path& folder, const std::string& prefix) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            files[prefix + "/" + fs::relative(entry.path(), folder).string()] = vd::test::readFile(entry.path());
        }
    };
    add(built / "200", relative);
    // The neighbouring step is on the hub too, so a download of the whole repository would bring
    // it along and fail the check that its folder is absent.
    add(built / "100", LSEENDModel::repositoryPath(variant, ModelNames::LSEEND::StepSize::step100ms));
    hub.putAll(repo.remotePath(), files);

    const auto cache = env.home() / "cache";
    const auto model = LSEENDModel::loadFromHuggingFace(variant, step, cache);
    EXPECT_EQ(model->metadata().chunkSize, 2);
    const auto folder = LSEENDModel::modelPath(cache, variant, step);
    EXPECT_EQ(folder, cache / repo.folderName() / relative);
    EXPECT_TRUE(fs::exists(folder / "model.pt"));
    EXPECT_FALSE(fs::exists(LSEENDModel::modelPath(cache, variant, ModelNames::LSEEND::StepSize::step100ms)));
    EXPECT_TRUE(env.log().hasMessage("Models not found in cache at " + folder.string() + "; downloading " + relative +
                                     "\u2026"));

    // The count is taken after the first load, so one more request of any kind fails the test. The
    // log capture is new as well, because the environment's log already holds the download message
    // of the first load.
    const auto requests = hub.requestCount();
    vd::test::SpeechLogCapture log;
    LSEENDModel::loadFromHuggingFace(variant, step, cache);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_FALSE(log.containsPrefix("Models not found in cache"));
}

}  // namespace
}  // namespace vd::speech::test

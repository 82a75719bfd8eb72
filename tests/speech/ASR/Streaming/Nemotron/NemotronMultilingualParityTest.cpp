// The random-weight multilingual set of the real architecture
// (reference/nemotron_multilingual_parity.py), loaded every way the
// recogniser loads a set, runs as python3-torch runs the same files: each
// model on seeded inputs, and the batched joint's warm-up output kept in its
// output backing, within 1e-5 in float32 and 1e-2 in float16.

#include <gtest/gtest.h>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using vd::ml::DataType;
using vd::ml::MultiArray;

fs::path script() {
    return vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_multilingual_parity.py";
}

MultiArray arrayOf(const vd::test::NpyArray& npy) {
    const DataType type = npy.dtype == "<i4"   ? DataType::int32
                          : npy.dtype == "<f2" ? DataType::float16
                                               : DataType::float32;
    MultiArray array(npy.shape, type);
    for (std::size_t i = 0; i < npy.values.size(); ++i) array.set(static_cast<std::int64_t>(i), npy.values[i]);
    return array;
}

// A folder holding only MODELS of the exported set (linked, not copied).
fs::path subset(const fs::path& set, const fs::path& folder, const std::vector<std::string>& models) {
    fs::create_directories(folder);
    fs::copy_file(set / "metadata.json", folder / "metadata.json");
    fs::copy_file(set / "tokenizer.json", folder / "tokenizer.json");
    for (const auto& model : models)
        fs::create_directory_symlink(set / (model + ".mlmodelc"), folder / (model + ".mlmodelc"));
    return folder;
}

// The encoder as a package only, for the compiling paths.
void packageEncoder(const fs::path& set, const fs::path& folder) {
    fs::remove(folder / "encoder.mlmodelc");
    fs::create_directories(folder / "encoder.mlpackage/Data");
    fs::copy(set / "encoder.mlmodelc", folder / "encoder.mlpackage/Data/com.apple.CoreML", fs::copy_options::recursive);
}

void compare(const std::string& what, const MultiArray& ours, const vd::test::NpyArray& expected, double tolerance) {
    ASSERT_EQ(ours.shape(), expected.shape) << what;
    const auto got = vd::ml::toFloats(ours);
    if (expected.dtype.find('i') != std::string::npos) {
        EXPECT_EQ(vd::ml::toIntegers(ours), expected.integers) << what;
        return;
    }
    EXPECT_LE(vd::test::maxAbsDifference(got, expected.floats()), tolerance) << what;
}

TEST(NemotronMultilingualParity, EveryModelLoadedEveryWayRunsAsTheReference) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and numpy are needed";
    for (const bool half : {false, true}) {
        SCOPED_TRACE(half ? "float16" : "float32");
        const double tolerance = half ? 1e-2 : 1e-5;
        vd::test::TempDir dir;
        const nlohmann::json names = {{"size", "test"}, {"half", half}, {"chunk_mel_frames", 56}};
        const fs::path set = dir.path() / "set";
        vd::test::exportTorchFolders(script(), set, names);
        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        const auto answer =
            vd::test::runTorchReference(script(), "predict", set, names, {{"outdir", out.string()}, {"seed", 3}});

        // Every way a model of the set gets loaded.
        std::map<std::string, std::vector<std::pair<std::string, std::shared_ptr<vd::ml::Model>>>> loaded;
        const auto add = [&](const std::string& way, const NemotronMultilingualModelSlots& m) {
            const std::pair<const char*, std::shared_ptr<vd::ml::Model>> slots[] = {
                {"encoder", m.encoder},
                {"decoder", m.decoder},
                {"joint", m.joint},
                {"decoder_joint", m.decoderJoint},
                {"decoder_joint_argmax", m.decoderJointArgmax},
                {"decoder_joint_noencproj", m.decoderJointNoEncProj},
                {"joint_noencproj_batched", m.jointNoEncProjBatched}};
            for (const auto& [name, model] : slots) {
                if (model) loaded[name].emplace_back(way, model);
            }
        };
        const auto shared = Manager::preloadShared(set);
        add("preload", shared.models());
        Manager adopted;
        adopted.loadFromShared(shared);
        Manager whole;
        whole.loadModels(set);
        add("load", whole.models());
        Manager projected;
        projected.loadModels(subset(set, dir.path() / "b3", {"encoder", "decoder_joint_noencproj", "decoder_joint"}));
        add("load B3+B1", projected.models());
        const fs::path b1 = subset(set, dir.path() / "b1", {"encoder", "decoder_joint"});
        packageEncoder(set, b1);
        add("preload package", Manager::preloadShared(b1).models());
        Manager compiled;
        compiled.loadModels(b1);
        add("load compiled package", compiled.models());
        ASSERT_TRUE(fs::exists(b1 / "encoder.mlmodelc"));
        for (const char* name : {"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                                 "decoder_joint_noencproj", "joint_noencproj_batched"}) {
            EXPECT_FALSE(loaded[name].empty()) << name;
        }

        for (const auto& c : answer.at("cases")) {
            const std::string name = c.at("case");
            const std::string model = c.at("model");
            vd::ml::DictionaryFeatureProvider inputs;
            for (const auto& input : c.at("inputs")) {
                const std::string feature = input;
                inputs.set(feature, arrayOf(vd::test::readNpy(out / (name + "." + feature + ".npy"))));
            }
            if (name == "warmup") {
                // Warm-up wrote the batched joint's logits into the
                // recogniser's own output array.
                const auto options = whole.predictionOptions().jointNoEncProjBatched;
                ASSERT_TRUE(options.has_value());
                compare("warm-up logits", options->outputBackings.at("logits"),
                        vd::test::readNpy(out / "warmup.logits.npy"), tolerance);
                continue;
            }
            for (const auto& [way, instance] : loaded[model]) {
                const auto result = instance->predict(inputs);
                for (const auto& output : c.at("outputs")) {
                    const std::string feature = output;
                    const auto ours = result.multiArray(feature);
                    ASSERT_TRUE(ours.has_value()) << model << " " << feature;
                    compare(model + "." + feature + " (" + way + ")", *ours,
                            vd::test::readNpy(out / (name + "." + feature + ".npy")), tolerance);
                }
            }
        }
        // The adopted recogniser runs with backings of its own on the same
        // models: a prediction through them gives the same logits.
        const auto joint = adopted.models().joint;
        const auto options = adopted.predictionOptions().joint;
        ASSERT_TRUE(options.has_value());
        vd::ml::DictionaryFeatureProvider jointInputs;
        for (const char* feature : {"encoder", "decoder"}) {
            jointInputs.set(feature, arrayOf(vd::test::readNpy(out / (std::string("joint.") + feature + ".npy"))));
        }
        const auto result = joint->predict(jointInputs, *options);
        EXPECT_TRUE(result.multiArray("logits")->isSame(options->outputBackings.at("logits")));
        compare("joint logits into a backing", *result.multiArray("logits"),
                vd::test::readNpy(out / "joint.logits.npy"), tolerance);
    }
}

}  // namespace
}  // namespace vd::speech

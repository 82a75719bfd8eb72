// The Optarix classifier: byte encoding of the context and options, the
// decoding of the model's outputs, the model contract, scoring through a
// tiny TorchScript model, loading from files and URLs, from the model cache
// (a hub on loopback) and through the front.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "platform/exec/CancelToken.hpp"
#include "speech/Decision/Optarix/OptarixError.hpp"
#include "speech/Decision/Optarix/OptarixManager.hpp"
#include "speech/OptionClassifier.hpp"
#include "tests/speech/Decision/Optarix/OptarixTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Options = std::vector<std::string>;

// Runs the call and hands back the OptarixError it threw, by value, so a test can compare both the
// error and its text after the catch block has ended. An exception of another type is not caught
// here and ends the test instead.
template <typename Call>
OptarixError optarixErrorOf(Call&& call) {
    try {
        call();
    } catch (const OptarixError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, which still has to return
    // something. The value below is therefore a filler: even where a test expects emptyContext,
    // the recorded failure keeps it from passing.
    ADD_FAILURE() << "no OptarixError";
    return OptarixError::emptyContext();
}

// Writes a small model to disk and loads it through the ordinary loader, so the scoring tests run
// a real model and not a stub. The text in lateSource goes to the model writer, which lets a test
// alter the outputs before they are returned.
std::shared_ptr<vd::ml::Model> loadedOptarix(const std::string& lateSource = {}) {
    // Both statics last across calls: the folder is not given up when the function returns, and
    // the counter gives each model a name of its own, optarix-0.mlmodelc, then optarix-1.mlmodelc,
    // so a later model does not overwrite an earlier one.
    static vd::test::TempDir dir;
    static int made = 0;
    const fs::path folder = dir / ("optarix-" + std::to_string(made++) + ".mlmodelc");
    vd::test::writeOptarixModel(folder, lateSource);
    return vd::ml::loadModel(folder);
}

// ---- input encoding ---------------------------------------------------------

TEST(OptarixInputTest, BytesBecomeTokenIds) {
    // A token id is the byte value plus one, which leaves 0 free for padding. "Yes" is the bytes
    // 89, 101, 115 and so becomes 90, 102, 116, followed by a padding 0.
    const Options options = {"Yes", "No"};
    const OptarixInput input("Sign up", options);
    EXPECT_EQ(std::vector<std::int32_t>(input.optionIds.begin(), input.optionIds.begin() + 4),
              (std::vector<std::int32_t>{90, 102, 116, 0}));
    // The options lie in one flat array with 96 slots each, so option 1 starts at index 96 however
    // short option 0 is. "No" is 78, 111 and becomes 79, 112.
    EXPECT_EQ(std::vector<std::int32_t>(input.optionIds.begin() + 96, input.optionIds.begin() + 99),
              (std::vector<std::int32_t>{79, 112, 0}));
    EXPECT_EQ(input.optionMask[0], 1);
    EXPECT_EQ(input.optionMask[1], 1);
    // The mask has one entry per option slot, not per byte. A sum of 2 shows that the slots after
    // the two options stay unset.
    EXPECT_EQ(std::accumulate(input.optionMask.begin(), input.optionMask.end(), 0), 2);
    EXPECT_EQ(std::vector<std::int32_t>(input.contextIds.begin(), input.contextIds.begin() + 3),
              (std::vector<std::int32_t>{84, 106, 104}));
    // "Sign up" fills seven of the 224 context slots, so the remaining 217 must be padding.
    EXPECT_EQ(std::count(input.contextIds.begin() + 7, input.contextIds.end(), 0), 217);
    EXPECT_FALSE(input.contextWasTruncated);
    EXPECT_TRUE(input.truncatedOptionIndices.empty());
}

TEST(OptarixInputTest, TextIsCutByBytes) {
    // 224 bytes are whole; the 225th is dropped, even inside a character,
    // and bytes that are no UTF-8 at all are tokens like any other.
    const std::string exact(224, 'a');
    // The limit is inclusive: a context of exactly 224 bytes loses nothing and must not be
    // reported as cut.
    EXPECT_FALSE(OptarixInput(exact, Options{"x", "y"}).contextWasTruncated);
    // 223 letters and a two-byte character make 225 bytes. The first byte of the character takes
    // the last slot as 0xC3 + 1 = 196 and its second byte is lost, so the cut does not move back
    // to a character boundary.
    const std::string cut = std::string(223, 'a') + "\xC3\xA9";
    const OptarixInput cutInput(cut, Options{"x", "y"});
    EXPECT_TRUE(cutInput.contextWasTruncated);
    EXPECT_EQ(cutInput.contextIds.back(), 0xC3 + 1);
    const std::string invalid = "\xFF\xFE";
    // Four options around the 96-byte limit: the one of 97 bytes is listed as truncated by its
    // index, 1, while the one of exactly 96 bytes at index 3 is not.
    const OptarixInput invalidInput(invalid, Options{"\xFF", std::string(97, 'o'), "z", std::string(96, 'p')});
    // The byte 0xFF gives 256, the largest token id. It no longer fits in eight bits, and a signed
    // char taken as it stands would give 0 here, the padding value.
    EXPECT_EQ(invalidInput.contextIds[0], 256);
    EXPECT_EQ(invalidInput.optionIds[0], 256);
    EXPECT_EQ(invalidInput.truncatedOptionIndices, (std::vector<std::size_t>{1}));
    // Index 96 + 95 is the last slot of option 1. It holds a letter and not a terminator, so a
    // full option has no padding after it.
    EXPECT_EQ(invalidInput.optionIds[96 + 95], 'o' + 1);
}

TEST(OptarixInputTest, RefusedInputsInTheirOrder) {
    struct Case {
        std::string context;
        Options options;
        OptarixError expected;
        std::string message;
    };
    // The first row breaks two rules at once, an empty context and a single option, and the
    // context is the one reported. The counts 1 and 33 lie just outside the accepted range of 2 to
    // 32. In the last row two options are empty and the lower index, 1, is named.
    const std::vector<Case> cases = {
        {"", Options{"only"}, OptarixError::emptyContext(), "OPTARIX requires a nonempty context."},
        {"c", Options{"only"}, OptarixError::invalidOptionCount(1), "OPTARIX requires 2\u201332 options; received 1."},
        {"c", Options(33, "o"), OptarixError::invalidOptionCount(33),
         "OPTARIX requires 2\u201332 options; received 33."},
        {"c", Options{"a", "", ""}, OptarixError::emptyOption(1), "OPTARIX option 1 is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const OptarixError error = optarixErrorOf([&] { OptarixInput(c.context, c.options); });
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
    // Equality takes in the index or text an error carries, not just its kind. The comparisons in
    // these tests rely on that to tell one refusal from another.
    EXPECT_FALSE(OptarixError::emptyOption(1) == OptarixError::emptyOption(2));
    EXPECT_EQ(OptarixError::invalidModel("x"), OptarixError::invalidModel("x"));
}

// ---- output decoding --------------------------------------------------------

std::vector<float> padded(std::vector<float> live) {
    // The model has 32 option slots whatever the number of options, so short test data is filled
    // up with zeros. A list longer than 32 would be cut by the same call.
    live.resize(32, 0.0f);
    return live;
}

TEST(OptarixOutputTest, SoftmaxOfTheLiveLogitsSelects) {
    // Slots 3 to 31 hold the logit 0, which is a real value to a softmax. The count of 3 passed
    // below is what keeps them out; counted in, they would take a share and the three live
    // probabilities would no longer add up to one.
    const auto logits = padded({1.0f, 3.0f, 2.0f});
    const OptarixOutput output(logits, padded({0.2f, 0.5f, 0.3f}), 3);
    EXPECT_EQ(output.selectedIndex, 1u);
    // The expected values subtract the largest logit, 3, before the exponential: exp(-2) + 1 +
    // exp(-1) is about 1.503, giving roughly 0.090, 0.665 and 0.245. Subtracting the maximum
    // leaves the ratios unchanged and keeps large logits from overflowing.
    const double sum = std::exp(-2.0) + 1.0 + std::exp(-1.0);
    // This compares floats exactly. The sum is formed in double, in slot order, and rounded to
    // float once at the end, so a decoder that works in float or adds in another order may differ
    // in the last bit and fail here.
    EXPECT_EQ(output.probabilities,
              (std::vector<float>{static_cast<float>(std::exp(-2.0) / sum), static_cast<float>(1.0 / sum),
                                  static_cast<float>(std::exp(-1.0) / sum)}));
    // The logits and the model's own probabilities come back cut to the three live options,
    // without the padding.
    EXPECT_EQ(output.logits, (std::vector<float>{1.0f, 3.0f, 2.0f}));
    EXPECT_EQ(output.rawProbabilities, (std::vector<float>{0.2f, 0.5f, 0.3f}));
    // Equal largest logits: the lower index.
    EXPECT_EQ(OptarixOutput(padded({5.0f, 7.0f, 7.0f}), padded({0.1f, 0.4f, 0.5f}), 3).selectedIndex, 1u);
    // The model's own probabilities do not decide.
    EXPECT_EQ(OptarixOutput(padded({5.0f, 1.0f}), padded({0.0f, 1.0f}), 2).selectedIndex, 0u);
}

TEST(OptarixOutputTest, ImplausibleValuesAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The value 0.001 on slot 5 is finite and between zero and one, so it passes the other value
    // checks. With three options the slot is unused, and that alone makes the output refusable.
    auto massOnSlot5 = padded({0.5f, 0.25f, 0.25f});
    massOnSlot5[5] = 0.001f;
    struct Case {
        std::vector<float> logits;
        std::vector<float> probabilities;
        std::size_t count;
        std::string message;
    };
    // The sizes are wrong in three ways: 31 probabilities, a count below 2 and a count above the
    // 32 slots. The infinite probability is also above one but is reported as nonfinite, so the
    // finiteness check has to come before the range check.
    const std::vector<Case> cases = {
        {padded({1, 2}), std::vector<float>(31, 0.0f), 2, "Unexpected output size"},
        {padded({1, 2}), padded({0.5f, 0.5f}), 1, "Unexpected output size"},
        {padded({1, 2}), padded({0.5f, 0.5f}), 33, "Unexpected output size"},
        {padded({nan, 2}), padded({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        {padded({1, 2}), padded({inf, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        // A non-finite logit on an unused slot counts too.
        {[&] {
             auto l = padded({1, 2});
             // Slot 31 is far beyond the two options in use, so a check limited to the live slots
             // would miss this value.
             l[31] = -inf;
             return l;
         }(),
         padded({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        {padded({1, 2}), padded({1.5f, 0.5f}), 2, "Probabilities must be between zero and one"},
        {padded({1, 2}), padded({-0.1f, 0.5f}), 2, "Probabilities must be between zero and one"},
        {padded({1, 2, 3}), massOnSlot5, 3, "Padded options received probability mass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const OptarixError error = optarixErrorOf([&] { OptarixOutput(c.logits, c.probabilities, c.count); });
        EXPECT_EQ(error, OptarixError::invalidOutput(c.message));
        EXPECT_EQ(std::string(error.what()), "Invalid OPTARIX output: " + c.message);
    }
}

// ---- the model contract -----------------------------------------------------

class DescribedModel : public vd::ml::Model {
public:
    // A model that is nothing but its description. It lets the contract tests declare inputs and
    // outputs that would be laborious to build as real model files.
    explicit DescribedModel(vd::ml::ModelDescription description) : description_(std::move(description)) {}
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        // The empty result is enough because making a manager checks the declared features and
        // needs no prediction. A test that scored through this model would find no logits in it.
        return {};
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// The shape argument is a plain vector, but the field it fills is optional, which is why a case
// further down can reset it to describe a feature that declares no shape.
vd::ml::FeatureDescription feature(const std::string& name, vd::ml::DataType type, std::vector<std::int64_t> shape) {
    vd::ml::FeatureDescription f;
    f.name = name;
    f.dataType = type;
    f.shape = std::move(shape);
    return f;
}

// The smallest description a manager accepts, plus one output it does not need. Each call builds a
// new one, and the cases below change it by position, so the order of inputs and outputs here
// matters to them.
vd::ml::ModelDescription contract() {
    using vd::ml::DataType;
    vd::ml::ModelDescription d;
    d.inputs = {feature("context_ids", DataType::int32, {1, 224}), feature("option_ids", DataType::int32, {1, 32, 96}),
                feature("option_mask", DataType::int32, {1, 32})};
    // The half-precision embedding is an extra output, and the unspoiled contract is still
    // accepted. Outputs are thus checked for the two that are needed, while the inputs must match
    // by name with none added.
    d.outputs = {feature("logits", DataType::float32, {1, 32}), feature("probabilities", DataType::float32, {1, 32}),
                 feature("embedding", DataType::float16, {1, 8})};
    return d;
}

TEST(OptarixContract, ModelsAreCheckedWhenAManagerIsMade) {
    using vd::ml::DataType;
    EXPECT_NO_THROW(OptarixManager(std::make_shared<DescribedModel>(contract())));
    struct Case {
        const char* name;
        std::function<void(vd::ml::ModelDescription&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a fourth input", [](auto& d) { d.inputs.push_back(feature("extra", DataType::int32, {1})); },
         "Unexpected input names"},
        {"an input missing", [](auto& d) { d.inputs.pop_back(); }, "Unexpected input names"},
        {"an input renamed", [](auto& d) { d.inputs[0].name = "context"; }, "Unexpected input names"},
        {"a float context", [](auto& d) { d.inputs[0].dataType = DataType::float32; },
         "Unexpected shape or type for context_ids"},
        {"a longer context",
         [](auto& d) {
             d.inputs[0].shape = std::vector<std::int64_t>{1, 225};
         },
         "Unexpected shape or type for context_ids"},
        {"flexible options",
         [](auto& d) {
             // A dimension of -1 stands for a size that is not fixed. It is refused even though
             // such a model might take 32 options, because the declared shape has to equal the
             // expected one.
             d.inputs[1].shape = std::vector<std::int64_t>{1, -1, 96};
         },
         "Unexpected shape or type for option_ids"},
        {"an undeclared mask shape", [](auto& d) { d.inputs[2].shape.reset(); },
         "Unexpected shape or type for option_mask"},
        {"no logits", [](auto& d) { d.outputs.erase(d.outputs.begin()); }, "Unexpected shape or type for logits"},
        {"half-precision probabilities", [](auto& d) { d.outputs[1].dataType = DataType::float16; },
         "Unexpected shape or type for probabilities"},
        {"31 probabilities",
         [](auto& d) {
             d.outputs[1].shape = std::vector<std::int64_t>{1, 31};
         },
         "Unexpected shape or type for probabilities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh contract, so one change cannot carry over into the next
        // case and hide which rule refused it.
        auto description = contract();
        c.spoil(description);
        const OptarixError error =
            optarixErrorOf([&] { OptarixManager(std::make_shared<DescribedModel>(std::move(description))); });
        EXPECT_EQ(error, OptarixError::invalidModel(c.message));
    }
}

// ---- scoring ----------------------------------------------------------------

TEST(OptarixScore, TheLikeliestOptionIsSelected) {
    const OptarixManager manager(loadedOptarix());
    // The test model's logit for an option is the token id of its first byte: 98 for "apple", 100
    // for "cherry" and 99 for the row of b's. That makes the winner predictable, and the middle
    // position shows that it is not simply the first or last option.
    const Options options = {"apple", "cherry", std::string(100, 'b')};
    // Both limits are passed: 300 context bytes against 224 and 100 option bytes against 96.
    // Scoring goes on with the shortened text and reports what was cut.
    const OptarixResult result = manager.score(std::string(300, 'q'), options);
    EXPECT_EQ(result.selectedIndex, 1u);
    EXPECT_EQ(result.selectedOption, "cherry");
    EXPECT_EQ(result.logits, (std::vector<float>{'a' + 1, 'c' + 1, 'b' + 1}));
    ASSERT_EQ(result.probabilities.size(), 3u);
    EXPECT_NEAR(std::accumulate(result.probabilities.begin(), result.probabilities.end(), 0.0), 1.0, 1e-6);
    // The raw values are the model's own softmax and the others are computed from its logits. The
    // two calculations may round differently, hence a tolerance and not equality.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(result.rawProbabilities[i], result.probabilities[i], 1e-6);
    EXPECT_TRUE(result.contextWasTruncated);
    EXPECT_EQ(result.truncatedOptionIndices, (std::vector<std::size_t>{2}));

    // A refused input leaves the manager usable; a cancelled one runs
    // nothing.
    EXPECT_THROW(manager.score("context", Options{"a", "", ""}), OptarixError);
    vd::exec::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(manager.score("context", options, cancelled), vd::exec::CancelledError);
    // This runs after a refusal and a cancellation, and without a token, to show that neither one
    // left a state behind in the manager.
    EXPECT_EQ(manager.score("context", Options{"b", "a"}).selectedOption, "b");
}

TEST(OptarixScore, ImplausibleModelValuesAreRefused) {
    struct Case {
        const char* late;
        std::string message;
    };
    // Each text is a line of TorchScript placed in the model, so its indentation must match the
    // function body. Dividing by logits - logits is a division by zero. Doubling takes the largest
    // probability for a, b and c, about 0.665, to 1.33. The last one adds 0.001 to slot 5, which
    // three options leave unused.
    const std::vector<Case> cases = {
        {"    logits = logits / (logits - logits)\n",
         "Invalid OPTARIX output: Model outputs contain a nonfinite value"},
        {"    probabilities = probabilities * 2.0\n",
         "Invalid OPTARIX output: Probabilities must be between zero and one"},
        {"    probabilities = probabilities + (torch.arange(32) == 5).float().unsqueeze(0) * 0.001\n",
         "Invalid OPTARIX output: Padded options received probability mass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The manager is made outside the try block because these models meet the contract: their
        // names, shapes and types are right, and the bad values show up when they are scored.
        const OptarixManager manager(loadedOptarix(c.late));
        try {
            manager.score("context", Options{"a", "b", "c"});
            ADD_FAILURE() << "accepted";
        } catch (const OptarixError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// ---- loading ----------------------------------------------------------------

TEST(OptarixLoad, FromFilesAndFileUrls) {
    vd::test::TempDir dir;
    // The space in the folder name is deliberate. A plain path uses it as it stands, while the
    // URLs below must write it as %20 and have it decoded before the file is opened.
    const fs::path compiled = dir / "my models" / "optarix.mlmodelc";
    vd::test::writeOptarixModel(compiled);
    const Options options = {"x", "z", "y"};
    EXPECT_EQ(OptarixManager::loadFrom(compiled.string()).score("c", options).selectedIndex, 1u);
    const std::string url = "file://" + (dir.path() / "my%20models" / "optarix.mlmodelc").string();
    EXPECT_EQ(OptarixManager::loadFrom(url).score("c", options).selectedIndex, 1u);
    // The host localhost means this machine and is accepted like an empty host. Other hosts are
    // refused further down.
    EXPECT_EQ(OptarixManager::loadFrom("file://localhost" + (dir.path() / "my%20models/optarix.mlmodelc").string())
                  .score("c", options)
                  .selectedIndex,
              1u);

    // A package whose weights are a link to a file elsewhere is prepared,
    // compiled and loaded, and neither temporary folder stays behind.
    const fs::path package = dir / "linked.mlpackage";
    vd::test::writeOptarixPackage(package);
    const fs::path weights = dir / "elsewhere" / "model.pt";
    fs::create_directories(weights.parent_path());
    fs::rename(package / "Data" / "com.apple.CoreML" / "model.pt", weights);
    fs::create_symlink(weights, package / "Data" / "com.apple.CoreML" / "model.pt");
    // Counted once the package and its link are in place, so that a difference afterwards can come
    // from the load alone.
    const std::size_t before = vd::test::entryCount(fs::temp_directory_path());
    EXPECT_EQ(OptarixManager::loadFrom(package.string()).score("c", options).selectedIndex, 1u);
    EXPECT_EQ(vd::test::entryCount(fs::temp_directory_path()), before);

    struct Case {
        std::string location;
        std::string message;
    };
    // The scheme is recognised in capitals too, a file URL naming another host is not local, and
    // %zz is not a valid escape. The last two locations were never created, so the ending of the
    // name is judged before the disk is looked at.
    const std::vector<Case> refused = {
        {"https://example.com/optarix.mlmodelc", "A local file URL is required"},
        {"HTTP://example.com/optarix.mlpackage", "A local file URL is required"},
        {"file://example.com/tmp/optarix.mlmodelc", "A local file URL is required"},
        {"file:///tmp/bad%zzname.mlmodelc", "A local file URL is required"},
        {(dir / "optarix.mlmodel").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {(dir / "optarix").string(), "Expected a .mlpackage or .mlmodelc URL"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(optarixErrorOf([&] { OptarixManager::loadFrom(c.location); }), OptarixError::invalidModel(c.message));
    }
    // A name with an accepted ending passes the location checks, so the missing file is found when
    // the model is loaded and comes out as that layer's error.
    EXPECT_THROW(OptarixManager::loadFrom((dir / "missing.mlmodelc").string()), vd::ml::ModelError);
}

class OptarixFetch : public ::testing::Test {
protected:
    // The order of these members matters, since they are initialised from top to bottom: the
    // environment takes the hub, and the root is built from the environment's home.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "models";

    void SetUp() override {
        vd::test::TempDir dir;
        const std::string file(ModelNames::Optarix::modelFile);
        vd::test::writeOptarixModel(dir / file);
        // The files are stored under the model's folder name within the repository, so the
        // download recreates that folder below the cache root.
        hub.putAll(Repo(Repo::optarix).remotePath(), vd::test::repositoryFiles(dir / file, file));
    }
};

TEST_F(OptarixFetch, TheCacheAndTheFront) {
    // The root starts without the model, so this load has to fetch it from the hub. The next line
    // looks for the weights on disk, under the repository's folder and then the model's.
    const OptarixManager manager = OptarixManager::load(root);
    EXPECT_TRUE(fs::exists(root / "optarix" / std::string(ModelNames::Optarix::modelFile) / "model.pt"));
    EXPECT_EQ(manager.score("c", Options{"a", "b"}).selectedIndex, 1u);

    OptionClassifier classifier({.modelsRoot = root});
    // Choosing does not load the model by itself: before prepare it throws, even though the files
    // are already in the cache.
    EXPECT_THROW(classifier.choose("c", {"a", "b"}), std::exception);
    classifier.prepare();
    const auto result = classifier.choose("Sign up?", {"No", "Yes"});
    EXPECT_EQ(result.selectedIndex, 1u);
    EXPECT_EQ(result.selectedOption, "Yes");
    try {
        classifier.choose("Sign up?", {"a", "", ""});
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
        // The front passes the classifier's message through unchanged, so a caller who knows
        // nothing of OptarixError can still show which option was empty.
        EXPECT_STREQ(error.what(), "OPTARIX option 1 is empty.");
    }

    // A model of the caller's, named by a URL.
    vd::test::TempDir dir;
    vd::test::writeOptarixModel(dir / "own.mlmodelc");
    OptionClassifier own({.model = "file://" + (dir / "own.mlmodelc").string()});
    own.prepare();
    // The winner is at index 0 here, since z has a higher first byte than y. In the earlier choice
    // through the front it was at index 1, so a fixed answer would not pass both.
    EXPECT_EQ(own.choose("c", {"z", "y"}).selectedOption, "z");
}

}  // namespace
}  // namespace vd::speech

/*
 * Builds small models on the spot and checks what the model layer promises its callers: names,
 * type conversion, shape checks, output backings, states, choice of function and kinds of error.
 * Most tests write a folder with a TorchScript module and, where needed, a metadata.json, load it
 * with loadModel and compare the outputs of predict with numbers small enough to work out by hand.
 * States come from makeState and are passed to predict, which updates them between calls. The
 * tests that look at a process from its start run a probe program as a child and read what it
 * prints.
 */
#include "platform/ml/Model.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/VectorPath.hpp"
#include "tests/support/TinyModels.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/RuntimeSymbol.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <functional>
#include <thread>

using namespace vd::ml;
using vd::ml::test::MilWriter;
using vd::ml::test::modelErrorOf;
using vd::ml::test::randomValues;
using vd::ml::test::saveModule;
using vd::ml::test::saveModuleWithChild;
using vd::ml::test::saveModuleWithTensors;
using vd::ml::test::TensorSpec;
using vd::ml::test::tensorType;
using vd::ml::test::writeMetadata;

namespace {

// Fills the array by logical position, last dimension fastest: shape {2, 3} with six values gives
// two rows of three. The loop follows the values and not the shape, so the caller has to give as
// many as the shape holds.
MultiArray floats(std::vector<std::int64_t> shape, std::vector<double> values) {
    MultiArray array(std::move(shape), DataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) array.set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// Reads by logical position through get, so the unused slots of a strided array don't appear in
// the result. Comparing the doubles for equality is sound here because float16, float32 and int32
// values all convert to double without rounding.
std::vector<double> valuesOf(const MultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.get(i));
    return values;
}

// For checks that need the kind of error alone; tests that also look at the message use
// modelErrorOf or catch the error themselves.
ModelErrorCode errorCodeOf(const std::function<void()>& call) { return modelErrorOf(call).code(); }

// Takes x (float16, [1, n]) and returns it unchanged and doubled as float32.
constexpr const char* kConvertSource = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"same": x, "widened": x + x}
)";
// The -1 leaves the second extent open. \"same\" declares no type and so keeps the module's
// float16, while \"widened\" asks for float32 although x + x is float16 inside the module, so the
// layer has to convert that one on the way out.
constexpr const char* kConvertMetadata = R"({
  "inputs": [{"name": "x", "dataType": "float16", "shape": [1, -1]}],
  "outputs": [{"name": "same"}, {"name": "widened", "dataType": "float32"}]
})";

class MlModel : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so tests can use the same folder name,
    // such as Convert.mlmodelc, without meeting each other's files.
    vd::test::TempDir dir;
};

}  // namespace

// With no metadata.json the inputs take the names and order of forward's arguments, and the
// outputs the keys of the dictionary it returns. The declared type stays empty, so the float32 and
// int32 arrays go in as they are and their types show again in the outputs.
TEST_F(MlModel, NamesComeFromForwardAndTheReturnedDictionaryWithoutMetadata) {
    const auto folder = dir / "Encoder.mlmodelc";
    saveModule(folder / "model.pt", R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    return {"encoder": mel * 2, "encoder_length": mel_length + 1}
)");
    const auto model = loadModel(folder);
    ASSERT_EQ(model->description().inputNames(), (std::vector<std::string>{"mel", "mel_length"}));
    EXPECT_FALSE(model->description().inputs[0].dataType);
    EXPECT_FALSE(model->description().isStateful());

    // A padded input layout: rows of 4 slots, 3 used.
    MultiArray mel({1, 2, 3}, DataType::float32, {8, 4, 1});
    // The index counts values, not memory slots. With strides {8, 4, 1} value 3 sits in slot 4,
    // because the second row starts there. A prediction that read the memory straight through
    // would take the unused slot 3 for a value and shift the second row.
    for (int i = 0; i < 6; ++i) mel.set(i, i + 0.5);
    MultiArray length({1}, DataType::int32);
    length.set(0, 3);

    // \"extra\" is no argument of forward and isn't even an array; a provider may offer more than
    // the model asks for, and the surplus is ignored.
    const auto out = model->predict(DictionaryFeatureProvider{{"mel", mel}, {"mel_length", length}, {"extra", 7}});
    EXPECT_EQ(out.featureNames(), (std::set<std::string>{"encoder", "encoder_length"}));
    const auto encoder = out.multiArray("encoder");
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->shape(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(encoder->dataType(), DataType::float32);
    // The inputs are i + 0.5 doubled: 0.5 gives 1, 1.5 gives 3, up to 5.5, which gives 11. The
    // list has six values and not eight, so no padding has come through.
    EXPECT_EQ(valuesOf(*encoder), (std::vector<double>{1, 3, 5, 7, 9, 11}));
    const auto encoderLength = out.multiArray("encoder_length");
    ASSERT_TRUE(encoderLength);
    EXPECT_EQ(encoderLength->dataType(), DataType::int32);
    EXPECT_EQ(encoderLength->get(0), 4.0);
    EXPECT_EQ(mel.get(5), 5.5);  // the caller's array is left alone
}

// A bare tensor brings no key to name it, so the metadata's first output name is used, or
// \"output\" when there is no metadata. argmax yields int64 in libtorch, which the layer hands out
// as int32.
TEST_F(MlModel, SingleTensorResultIsNamedAndWideIntegersBecomeInt32) {
    const std::string source = R"(
def forward(self, logits: Tensor) -> Tensor:
    return torch.argmax(logits, dim=1)
)";
    saveModule(dir / "Plain.mlmodelc" / "model.pt", source);
    saveModule(dir / "Named.mlmodelc" / "model.pt", source);
    writeMetadata(dir / "Named.mlmodelc", R"({"outputs": [{"name": "token_id"}]})");

    const auto logits = floats({2, 3}, {0.1, 0.9, 0.2, 5, -1, 0});
    for (const auto& [folder, name] :
         {std::pair{"Plain.mlmodelc", "output"}, std::pair{"Named.mlmodelc", "token_id"}}) {
        const auto model = loadModel(dir / folder);
        const auto out = model->predict(DictionaryFeatureProvider{{"logits", logits}});
        const auto ids = out.multiArray(name);
        ASSERT_TRUE(ids) << folder;
        EXPECT_EQ(ids->dataType(), DataType::int32);
        // Position of the largest value in each row: 0.9 at index 1 of the first row, 5 at index 0
        // of the second.
        EXPECT_EQ(valuesOf(*ids), (std::vector<double>{1, 0}));
    }
}

// The caller passes float32 and the module sees float16, as the metadata declares. The module
// itself would run on either type, so it is the type and rounding of \"same\" that show the
// conversion took place.
TEST_F(MlModel, InputsAreConvertedToTheirDeclaredTypeAndOutputsToTheirs) {
    const auto folder = dir / "Convert.mlmodelc";
    saveModule(folder / "model.pt", kConvertSource);
    writeMetadata(folder, kConvertMetadata);
    const auto model = loadModel(folder);
    const auto* x = model->description().input("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->dataType, DataType::float16);
    EXPECT_EQ(x->shape, (std::vector<std::int64_t>{1, -1}));

    // The three values behave differently in float16: 0.1 has to be rounded, 1.0009765625 is 1 +
    // 1/1024, the next float16 above 1, and is kept exactly, and -3 is exact too.
    const auto out = model->predict(DictionaryFeatureProvider{{"x", floats({1, 3}, {0.1, 1.0009765625, -3})}});
    const auto same = out.multiArray("same");
    const auto widened = out.multiArray("widened");
    ASSERT_TRUE(same && widened);
    const double tenth = halfToFloat(floatToHalf(0.1f));  // what float16 keeps of 0.1
    EXPECT_EQ(same->dataType(), DataType::float16);
    EXPECT_EQ(valuesOf(*same), (std::vector<double>{tenth, 1.0009765625, -3}));
    EXPECT_EQ(widened->dataType(), DataType::float32);
    // Doubling changes the exponent alone, so the float16 sum is exact and widening it adds
    // nothing. The first value is therefore twice the rounded tenth and not 0.2.
    EXPECT_EQ(valuesOf(*widened), (std::vector<double>{2 * tenth, 2.001953125, -6}));
}

TEST_F(MlModel, BadInputsAreRejectedWithTheFeatureNamed) {
    const auto folder = dir / "Convert.mlmodelc";
    saveModule(folder / "model.pt", kConvertSource);
    writeMetadata(folder, kConvertMetadata);
    const auto model = loadModel(folder);

    struct Case {
        const char* what;
        DictionaryFeatureProvider inputs;
        ModelErrorCode code;
    };
    // Each entry breaks one part of the declaration float16 [1, -1]: the name isn't there, the
    // fixed first extent is 2, there is one dimension instead of two, or the value is a number and
    // not an array.
    const Case cases[] = {
        {"missing", DictionaryFeatureProvider{{"y", floats({1, 2}, {1, 2})}}, ModelErrorCode::missingInput},
        {"fixed extent", DictionaryFeatureProvider{{"x", floats({2, 2}, {1, 2, 3, 4})}}, ModelErrorCode::shapeMismatch},
        {"rank", DictionaryFeatureProvider{{"x", floats({2}, {1, 2})}}, ModelErrorCode::shapeMismatch},
        {"scalar", DictionaryFeatureProvider{{"x", 3}}, ModelErrorCode::typeMismatch},
    };
    for (const auto& c : cases) {
        try {
            model->predict(c.inputs);
            // ADD_FAILURE records the failure and carries on, so one case that is wrongly accepted
            // doesn't hide the results of the others.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
            const std::string message = e.what();
            // This holds for the missing input too: the caller gave \"y\", but the message has to
            // name the \"x\" the model wanted. The folder name checked next tells which model
            // refused.
            EXPECT_NE(message.find("\"x\""), std::string::npos) << message;
            EXPECT_NE(message.find("Convert.mlmodelc"), std::string::npos) << message;
        }
    }
}

// Values of any JSON type arrive as text. A string loses its JSON escapes, so the config entry is
// itself readable JSON again, while the number 188 and the literal true keep their spelling.
TEST_F(MlModel, CreatorMetadataIsReadAsText) {
    const auto folder = dir / "Described.mlmodelc";
    saveModule(folder / "model.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x\n");
    writeMetadata(folder,
                  R"({"userDefinedMetadata": {"config": "{\"sample_rate\": 16000}", "frames": 188, "causal": true}})");
    const auto model = loadModel(folder);
    EXPECT_EQ(model->description().creatorDefinedMetadata,
              (std::map<std::string, std::string>{
                  {"causal", "true"}, {"config", R"({"sample_rate": 16000})"}, {"frames", "188"}}));

    // An array where the object of named values belongs makes the whole model invalid; it isn't
    // skipped as if there were no creator metadata.
    writeMetadata(folder, R"({"userDefinedMetadata": ["config"]})");
    EXPECT_EQ(errorCodeOf([&] { loadModel(folder); }), ModelErrorCode::invalidModel);
}

// Enumerated shapes admit exactly their entries; ranges admit every size
// between their bounds. The description keeps both, with -1 where they
// leave a dimension open.
TEST_F(MlModel, FlexibleShapesAreDescribedAndChecked) {
    const auto folder = dir / "Flexible.mlmodelc";
    saveModule(folder / "model.pt",
               "def forward(self, a: Tensor, b: Tensor) -> Tensor:\n    return a.sum() + b.sum()\n");
    writeMetadata(folder, R"({"inputs": [
        {"name": "a", "dataType": "float32", "enumeratedShapes": [[1, 3], [2, 3], [4, 5]]},
        {"name": "b", "dataType": "float32", "shapeRange": [[1, 1], [2, 8], [1, -1]], "defaultShape": [1, 4, 10]}]})");
    const auto model = loadModel(folder);
    const auto* a = model->description().input("a");
    const auto* b = model->description().input("b");
    ASSERT_TRUE(a && b);
    // The three entries differ in both dimensions (1, 2, 4 and 3, 3, 5), so neither has a single
    // size to report. The exact choices remain in enumeratedShapes.
    EXPECT_EQ(a->shape, (std::vector<std::int64_t>{-1, -1}));
    EXPECT_EQ(a->enumeratedShapes.size(), 3u);
    // A range whose two bounds are equal counts as a fixed size, so [1, 1] becomes 1. The ranges 2
    // to 8 and 1 upwards become -1; an upper bound of -1 in shapeRanges means there is no limit.
    EXPECT_EQ(b->shape, (std::vector<std::int64_t>{1, -1, -1}));
    EXPECT_EQ(b->defaultShape, (std::vector<std::int64_t>{1, 4, 10}));
    EXPECT_EQ(b->shapeRanges, (std::vector<DimensionRange>{{1, 1}, {2, 8}, {1, -1}}));

    struct Case {
        std::vector<std::int64_t> a, b;
        bool accepted;
        const char* named;
    };
    // The accepted shapes reach the bounds: 8 is the top of its range and 1 the bottom of the open
    // one. Among the refused, [2, 5] matters most: 2 and 5 both occur in the enumerated entries
    // but not together, so testing each dimension by itself would let it through. The others go
    // one above the range, one below it, off the fixed size, and to the wrong rank.
    const Case cases[] = {
        {{2, 3}, {1, 2, 1}, true, ""},
        {{4, 5}, {1, 8, 5000}, true, ""},
        {{2, 5}, {1, 4, 4}, false, "\"a\" has shape [2, 5], expected one of [1, 3] | [2, 3] | [4, 5]"},
        {{1, 3}, {1, 9, 4}, false, "\"b\" has shape [1, 9, 4], expected [1, 2...8, 1...]"},
        {{1, 3}, {1, 1, 4}, false, "\"b\""},
        {{1, 3}, {2, 4, 4}, false, "\"b\""},
        {{1, 3}, {1, 4}, false, "\"b\""},
    };
    for (const auto& c : cases) {
        // The arrays' contents play no part, as the sums aren't checked. The good input of each
        // refused case is valid, so the error has to come from the one named.
        const DictionaryFeatureProvider inputs{{"a", MultiArray(c.a, DataType::float32)},
                                               {"b", MultiArray(c.b, DataType::float32)}};
        try {
            model->predict(inputs);
            EXPECT_TRUE(c.accepted) << c.named;
        } catch (const ModelError& e) {
            // Runs for any ModelError: an accepted case fails here with the message, and a refused
            // case goes on to have its code and text checked.
            EXPECT_FALSE(c.accepted) << e.what();
            EXPECT_EQ(e.code(), ModelErrorCode::shapeMismatch);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }

    // Declarations that contradict themselves: entries of different rank, an open size inside an
    // enumerated shape, a lower bound of 4 above an upper bound of 2, and a shape of two
    // dimensions with ranges for one. They are refused at load, before any prediction.
    for (const char* bad : {R"({"inputs": [{"name": "a", "enumeratedShapes": [[1, 3], [2]]}]})",
                            R"({"inputs": [{"name": "a", "enumeratedShapes": [[1, -1]]}]})",
                            R"({"inputs": [{"name": "a", "shapeRange": [[4, 2]]}]})",
                            R"({"inputs": [{"name": "a", "shape": [1, 2], "shapeRange": [[1, 1]]}]})"}) {
        // The module in the folder stays the valid one from above, so the rewritten metadata is
        // the one thing that can make the load fail.
        writeMetadata(folder, bad);
        EXPECT_EQ(errorCodeOf([&] { loadModel(folder); }), ModelErrorCode::invalidModel) << bad;
    }
}

TEST_F(MlModel, OutputBackingsReceiveTheOutput) {
    const auto folder = dir / "Convert.mlmodelc";
    saveModule(folder / "model.pt", kConvertSource);
    writeMetadata(folder, kConvertMetadata);
    const auto model = loadModel(folder);
    const DictionaryFeatureProvider inputs{{"x", floats({1, 3}, {1, 2, 3})}};

    // A float64 backing with every other slot used.
    MultiArray backing({1, 3}, DataType::float64, {6, 2});
    // With strides {6, 2} the three values belong in slots 0, 2 and 4. The type is float64
    // although the metadata declares float32 for this output: a backing's own type and layout
    // decide how the result is written.
    PredictionOptions options;
    // The map gets a copy of the MultiArray, but copies share their storage. That is why the
    // results can be read through backing after the call.
    options.outputBackings.emplace("widened", backing);
    const auto out = model->predict(inputs, options);
    ASSERT_TRUE(out.multiArray("widened"));
    // The provider returns the caller's array itself, not a second array with equal values.
    EXPECT_TRUE(out.multiArray("widened")->isSame(backing));
    EXPECT_EQ(valuesOf(backing), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(backing.dataAs<double>()[2], 4.0);
    // Slot 1 lies between two values, so it keeps its zero. A write that ignored the strides would
    // have put the second value, 4, here.
    EXPECT_EQ(backing.dataAs<double>()[1], 0.0);

    // The type matches the declared one, so the extent of 4 against an output of 3 is what gets
    // this backing refused.
    PredictionOptions wrong;
    wrong.outputBackings.emplace("widened", MultiArray({1, 4}, DataType::float32));
    EXPECT_EQ(errorCodeOf([&] { model->predict(inputs, wrong); }), ModelErrorCode::shapeMismatch);
}

// A recurrent model writes its next state over the arrays it reads: every
// input is read before any output lands, whatever order the outputs take.
TEST_F(MlModel, OutputBackingsMayBeTheInputsThemselves) {
    const auto folder = dir / "Swap.mlmodelc";
    saveModule(folder / "model.pt", R"(
def forward(self, a: Tensor, b: Tensor) -> Dict[str, Tensor]:
    return {"a_new": b + 1.0, "b_new": a * 2.0}
)");
    writeMetadata(folder, R"({"inputs": [{"name": "a", "dataType": "float32", "shape": [1, 3]},
                                        {"name": "b", "dataType": "float32", "shape": [1, 3]}],
                              "outputs": [{"name": "a_new"}, {"name": "b_new"}]})");
    const auto model = loadModel(folder);
    const MultiArray a = floats({1, 3}, {1, 2, 3});
    const MultiArray b = floats({1, 3}, {10, 20, 30});
    const DictionaryFeatureProvider inputs{{"a", a}, {"b", b}};
    PredictionOptions options;
    // The outputs are crossed with the inputs: a_new is computed from b but lands in a, which
    // b_new still needs. If a were overwritten first, one run would already turn b into 22, 42, 62
    // instead of 2, 4, 6.
    options.outputBackings.emplace("a_new", a);
    options.outputBackings.emplace("b_new", b);
    // The second run takes its inputs from the arrays the first one wrote, with the same provider
    // and options, as a recurrent caller does from step to step.
    for (int run = 0; run < 2; ++run) model->predict(inputs, options);
    // (1, 2, 3 | 10, 20, 30) → (11, 21, 31 | 2, 4, 6) → (3, 5, 7 | 22, 42, 62)
    EXPECT_EQ(valuesOf(a), (std::vector<double>{3, 5, 7}));
    EXPECT_EQ(valuesOf(b), (std::vector<double>{22, 42, 62}));
}

TEST_F(MlModel, StatesCarryBetweenPredictionsAndStayIndependent) {
    struct Case {
        const char* what;
        const char* source;
        const char* buffer;
        const char* metadata;
        const char* childSource = nullptr;  // a submodule "child" holding the buffer
    };
    // Four ways for a module to keep state. Assigning to self.state puts a new tensor in the
    // buffer's place, so the layer has to carry the new one over, while add_ changes the existing
    // memory. A state can also be an argument of forward, or a buffer of a submodule, addressed by
    // its dotted path.
    const Case cases[] = {
        {"buffer replaced", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    self.state = self.state + x
    return {"total": self.state}
)",
         "state", R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1]}], "states": ["state"]})"},
        {"buffer updated in place", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    self.state.add_(x)
    return {"total": self.state}
)",
         "state", R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1]}], "states": ["state"]})"},
        {"state argument", R"(
def forward(self, x: Tensor, cache: Tensor) -> Dict[str, Tensor]:
    cache.add_(x)
    return {"total": cache}
)",
         "", R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1]}],
                "states": [{"name": "cache", "dataType": "float32", "shape": [1]}]})"},
        {"submodule buffer", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"total": self.child.step(x)}
)",
         "cache", R"({"states": ["child.cache"]})", R"(
def step(self, x: Tensor) -> Tensor:
    self.cache = self.cache + x
    return self.cache
)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = dir / (std::string(c.what) + ".mlmodelc");
        if (c.childSource) saveModuleWithChild(folder / "model.pt", c.source, c.childSource, c.buffer);
        else saveModule(folder / "model.pt", c.source, c.buffer);
        writeMetadata(folder, c.metadata);
        const auto model = loadModel(folder);
        // A state is not an input, even where it is an argument of forward: callers see x alone
        // and hand the state over separately.
        ASSERT_EQ(model->description().inputNames(), (std::vector<std::string>{"x"}));
        ASSERT_EQ(model->description().states.size(), 1u);
        // For the buffers the metadata gives a bare name, so this shape has to come from the
        // module itself.
        EXPECT_EQ(model->description().states[0].shape, (std::vector<std::int64_t>{1}));

        // Runs one step and returns the running total. A null state selects the predict overload
        // without one.
        auto total = [&](double x, ModelState* state) {
            const DictionaryFeatureProvider inputs{{"x", floats({1}, {x})}};
            const auto out = state ? model->predict(inputs, *state) : model->predict(inputs);
            return out.multiArray("total")->get(0);
        };
        const auto first = model->makeState();
        const auto second = model->makeState();
        EXPECT_EQ(total(1, first.get()), 1.0);
        EXPECT_EQ(total(2, first.get()), 3.0);
        // The two states take turns on one model. The first goes 1, 3, then 4, and the second
        // starts at 5 although the first already holds 3, so nothing is left behind in the module
        // from one call to the next.
        EXPECT_EQ(total(5, second.get()), 5.0);
        EXPECT_EQ(total(1, first.get()), 4.0);
        // Without a state the model starts from the initial values each time.
        EXPECT_EQ(total(7, nullptr), 7.0);
        EXPECT_EQ(total(7, nullptr), 7.0);
        // 5 from before plus 1: the two stateless runs in between left this state untouched.
        EXPECT_EQ(total(1, second.get()), 6.0);
        // A state made later starts from the initial values again.
        EXPECT_EQ(total(1, model->makeState().get()), 1.0);
    }
}

// A folder's two functions ("fill" writes its input at a row of the cache,
// "sum" adds it up) share one state: float16 buffers of the modules, one
// updated in place and one replaced; the buffers stay live through both.
TEST_F(MlModel, FunctionsShareAStateWhoseBuffersAreLive) {
    const auto folder = dir / "Shared.mlmodelc";
    // Both modules are saved with these same buffers, since the functions can share a state when
    // they agree on what it holds.
    const std::map<std::string, TensorSpec> buffers{
        {"cache", {.shape = {2, 3}, .dataType = DataType::float16, .values = {0, 0, 0, 0, 0, 0}}},
        {"count", {.shape = {1}, .values = {10}}}};
    // Covers both kinds of update in one call: the cache row is written in place, and count is
    // replaced by a new tensor. half() brings x to the cache's float16, and item() turns the
    // one-element row into a plain number for the index.
    saveModuleWithTensors(folder / "fill.pt", R"(
def forward(self, x: Tensor, row: Tensor) -> Dict[str, Tensor]:
    self.cache[int(row.item())] = x.half()
    self.count = self.count + 1
    return {"count": self.count}
)",
                          buffers);
    saveModuleWithTensors(folder / "sum.pt", R"(
def forward(self, z: Tensor) -> Dict[str, Tensor]:
    return {"sum": self.cache.float().sum().reshape([1]) + self.count}
)",
                          buffers);
    writeMetadata(folder, R"({"functions": {"fill": "fill.pt", "sum": "sum.pt"}, "states": ["cache", "count"]})");
    ModelConfiguration configuration;
    configuration.functionName = "fill";
    const auto fill = loadModel(folder, configuration);
    configuration.functionName = "sum";
    const auto sum = loadModel(folder, configuration);
    ASSERT_EQ(sum->description().states.size(), 2u);
    EXPECT_EQ(sum->description().states[0].dataType, DataType::float16);

    const auto state = fill->makeState();
    EXPECT_EQ(stateBufferNames(*state), (std::vector<std::string>{"cache", "count"}));
    // These arrays are views of the state's own memory, not snapshots. They are fetched once,
    // before any prediction, and the checks below read the later changes through them.
    auto cache = stateBuffer(*state, "cache");
    auto count = stateBuffer(*state, "count");
    ASSERT_EQ(cache.dataType(), DataType::float16);
    EXPECT_EQ(cache.shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(count.get(0), 10.0);

    MultiArray x({3}, DataType::float32);
    x.set(0, 1);
    x.set(1, 2);
    x.set(2, 0.5);
    MultiArray row({1}, DataType::float32);
    row.set(0, 1);
    fill->predict(DictionaryFeatureProvider{{"x", x}, {"row", row}}, *state);
    // Row 1 of a cache of shape {2, 3} starts at logical position 3, so 1, 2 and 0.5 are at
    // positions 3, 4 and 5.
    EXPECT_EQ(cache.get(3), 1.0);
    EXPECT_EQ(cache.get(5), 0.5);
    EXPECT_EQ(count.get(0), 11.0);  // replaced by the module, still the live buffer

    const DictionaryFeatureProvider z{{"z", MultiArray({1}, DataType::float32)}};
    // The other function sees what fill wrote: 1 + 2 + 0.5 = 3.5 from the cache, and a count of
    // 11. z is there because forward asks for it; its value isn't used.
    EXPECT_EQ(sum->predict(z, *state).multiArray("sum")->get(0), 3.5 + 11);
    // Now the changes go the other way, from the caller into the state: the cache adds up to 3.5 +
    // 4 = 7.5 and count adds 0, so the next result is 7.5.
    cache.set(0, 4);
    count.set(0, 0);
    EXPECT_EQ(sum->predict(z, *state).multiArray("sum")->get(0), 7.5);
    // The buffer outlives the state that held it.
    const auto kept = [&] {
        // This state is destroyed when the lambda returns, so the array has to keep the memory
        // alive itself. It reads 10 and not 11 because a new state starts from the module's
        // initial values, not from those of the state used above.
        auto other = fill->makeState();
        return stateBuffer(*other, "count");
    }();
    EXPECT_EQ(kept.get(0), 10.0);

    EXPECT_THROW(stateBuffer(*state, "nope"), ModelError);
    // Another model folder never runs on this state, even one declaring a
    // buffer of its own.
    const auto plain = dir / "Plain.mlmodelc";
    saveModuleWithTensors(plain / "model.pt", R"(
def forward(self, z: Tensor) -> Tensor:
    return self.other + z
)",
                          {{"other", {.shape = {1}, .values = {0}}}});
    writeMetadata(plain, R"({"states": ["other"]})");
    try {
        // This model has a state of its own, so the refusal isn't that of a model without states.
        // What counts is which folder the state was made from.
        loadModel(plain)->predict(z, *state);
        FAIL() << "a foreign state ran";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), ModelErrorCode::predictionFailed);
        EXPECT_NE(std::string(e.what()).find("made by another model"), std::string::npos) << e.what();
    }
}

// TorchScript functions of one folder share argument states of the same
// declaration; a state with a flexible dimension is sized when it is made.
TEST_F(MlModel, SiblingFunctionsShareStatesAndFlexibleStatesTakeTheirLength) {
    const auto folder = dir / "Bundle.mlmodelc";
    const std::string source = R"(
def forward(self, x: Tensor, cache: Tensor) -> Dict[str, Tensor]:
    cache.add_(x.sum())
    return {"total": cache.sum().reshape([1]), "length": torch.tensor([cache.size(1)])}
)";
    // The three modules are identical, so any difference in how they treat a state comes from the
    // metadata: two functions declare the cache as [1, -1], the third as [1, 4].
    for (const char* file : {"prefill.pt", "main.pt", "other.pt"}) saveModule(folder / file, source);
    writeMetadata(folder, R"({"functions": {
        "prefill": {"file": "prefill.pt", "states": [{"name": "cache", "dataType": "float32", "shape": [1, -1]}]},
        "main": {"file": "main.pt", "states": [{"name": "cache", "dataType": "float32", "shape": [1, -1]}]},
        "other": {"file": "other.pt", "states": [{"name": "cache", "dataType": "float32", "shape": [1, 4]}]}},
        "inputs": [{"name": "x", "dataType": "float32", "shape": [-1]}]})");
    const auto load = [&](const char* function) {
        ModelConfiguration configuration;
        configuration.functionName = function;
        return loadModel(folder, configuration);
    };
    const auto prefill = load("prefill");
    const auto main = load("main");
    const auto other = load("other");
    // Nothing in the declaration [1, -1] says how long the cache should be, so making a state
    // without a length is refused instead of a size being picked.
    EXPECT_EQ(errorCodeOf([&] { prefill->makeState(); }), ModelErrorCode::unsupported);
    // The length fills the open dimension: this cache has shape [1, 6], which the module reports
    // back as its length.
    const auto state = prefill->makeState(6);
    const DictionaryFeatureProvider inputs{{"x", floats({2}, {1, 2})}};
    EXPECT_EQ(prefill->predict(inputs, *state).multiArray("length")->get(0), 6.0);
    // Six slots of 3 each from prefill, then six more from main.
    EXPECT_EQ(main->predict(inputs, *state).multiArray("total")->get(0), 36.0);
    // The same name in the same folder isn't enough; the declarations have to agree as well. A
    // cache of 6 slots must not reach a function that declares 4, and the message names the state
    // in question.
    const auto refused = modelErrorOf([&] { other->predict(inputs, *state); });
    EXPECT_EQ(refused.code(), ModelErrorCode::predictionFailed);
    EXPECT_NE(std::string(refused.what()).find("\"cache\""), std::string::npos) << refused.what();
    // A fixed state ignores the length.
    EXPECT_EQ(other->predict(inputs, *other->makeState(99)).multiArray("length")->get(0), 4.0);
}

TEST_F(MlModel, ConcurrentPredictionsOnOneModelKeepTheirStatesApart) {
    const auto folder = dir / "Counter.mlmodelc";
    saveModule(folder / "model.pt", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    self.state.add_(x)
    return {"total": self.state}
)",
               "state");
    writeMetadata(folder, R"({"states": ["state"]})");
    const auto model = loadModel(folder);

    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    // Sized before the threads start, so each thread writes to an element of its own and no lock
    // is needed.
    std::vector<double> finals(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference, which holds because the threads are joined before those
        // variables go out of scope.
        threads.emplace_back([&, t] {
            const auto state = model->makeState();
            // Every thread adds a different amount, so a step that landed in another thread's
            // state would change a sum. Thread 0 should end at 40 and thread 3 at 160.
            const DictionaryFeatureProvider inputs{{"x", floats({1}, {double(t + 1)})}};
            for (int i = 0; i < kRounds; ++i) finals[t] = model->predict(inputs, *state).multiArray("total")->get(0);
        });
    }
    // The join comes before finals is read; without it the checks would race with the threads
    // still writing.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(finals[t], double((t + 1) * kRounds)) << "thread " << t;
}

TEST_F(MlModel, MultiFunctionFolderLoadsTheChosenFunction) {
    const auto folder = dir / "Ladder.mlmodelc";
    saveModule(folder / "short.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x + 1\n");
    saveModule(folder / "long.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x * 3\n");
    // A function can be an object with its own inputs and outputs, or just a file name. The short
    // form declares nothing, so \"long\" takes an array of any shape and its result gets the
    // default name \"output\".
    writeMetadata(folder, R"({
      "functions": {
        "short": {"file": "short.pt", "inputs": [{"name": "x", "dataType": "float32", "shape": [1, 2]}],
                  "outputs": [{"name": "y"}]},
        "long": "long.pt"
      },
      "defaultFunction": "long"
    })");

    ModelConfiguration configuration;
    configuration.functionName = "short";
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    const auto shortModel = loadModel(folder, configuration);
    // The chosen compute units are kept in the model's configuration and can be read back from it.
    EXPECT_EQ(shortModel->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    // The names come sorted, not in the order of the metadata, where \"short\" is first.
    EXPECT_EQ(shortModel->description().functionNames, (std::vector<std::string>{"long", "short"}));
    const auto shortOut = shortModel->predict(DictionaryFeatureProvider{{"x", floats({1, 2}, {1, 2})}});
    EXPECT_EQ(valuesOf(*shortOut.multiArray("y")), (std::vector<double>{2, 3}));
    // The module's x + 1 would run on three columns as well; it is the function's declared [1, 2]
    // that refuses them.
    EXPECT_EQ(errorCodeOf([&] {
                  shortModel->predict(DictionaryFeatureProvider{{"x", floats({1, 3}, {1, 2, 3})}});
              }),
              ModelErrorCode::shapeMismatch);

    // With no function named, defaultFunction decides, so the values are tripled and not raised by
    // one.
    const auto defaultModel = loadModel(folder);
    const auto longOut = defaultModel->predict(DictionaryFeatureProvider{{"x", floats({1, 3}, {1, 2, 3})}});
    EXPECT_EQ(valuesOf(*longOut.multiArray("output")), (std::vector<double>{3, 6, 9}));

    // An unknown name is an error of its own; the load doesn't fall back to the default function.
    configuration.functionName = "medium";
    EXPECT_EQ(errorCodeOf([&] { loadModel(folder, configuration); }), ModelErrorCode::notFound);
}

TEST_F(MlModel, LoadFailuresAreReportedByKind) {
    const std::string source = "def forward(self, x: Tensor) -> Tensor:\n    return x\n";
    struct Case {
        const char* what;
        bool module;
        const char* moduleBytes;  // written instead of a module when set
        const char* metadata;
        ModelErrorCode code;
    };
    // module writes a valid model.pt, so those cases fail through their metadata alone. In \"no
    // default function\" the default \"b\" isn't among the listed functions, hence notFound and
    // not invalidModel. The sizes of \"overflowing state\" are 2^62, 2^62 and 8: multiplied in 64
    // bits they wrap round to 0, which a plain upper limit would let pass. In \"huge input\" the
    // fixed extents already come to 2^32 values for one step of the open dimension.
    const Case cases[] = {
        {"no module file", false, nullptr, nullptr, ModelErrorCode::notFound},
        {"garbage module", false, "not a module", nullptr, ModelErrorCode::invalidModel},
        {"broken metadata", true, nullptr, "{\"inputs\": [", ModelErrorCode::invalidModel},
        {"undeclared argument", true, nullptr, R"({"inputs": [{"name": "y"}]})", ModelErrorCode::invalidModel},
        {"unknown state", true, nullptr, R"({"states": ["nope"]})", ModelErrorCode::invalidModel},
        {"unknown type", true, nullptr, R"({"inputs": [{"name": "x", "dataType": "int8"}]})",
         ModelErrorCode::invalidModel},
        {"no default function", true, nullptr, R"({"functions": {"a": "a.pt"}, "defaultFunction": "b"})",
         ModelErrorCode::notFound},
        // Declared sizes are bounded before anything is made from them: a
        // state of [1, 1e9] was zero-filled (4 GB), larger ones escaped as
        // the tensor library's own error.
        {"huge state", true, nullptr, R"({"states": [{"name": "x", "shape": [1, 1000000000]}]})",
         ModelErrorCode::invalidModel},
        {"overflowing state", true, nullptr,
         R"({"states": [{"name": "x", "shape": [4611686018427387904, 4611686018427387904, 8]}]})",
         ModelErrorCode::invalidModel},
        {"huge input", true, nullptr, R"({"inputs": [{"name": "x", "shape": [-1, 65536, 65536]}]})",
         ModelErrorCode::invalidModel},
        {"too many dimensions", true, nullptr,
         R"({"inputs": [{"name": "x", "shape": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}]})", ModelErrorCode::invalidModel},
    };
    for (const auto& c : cases) {
        const auto folder = dir / (std::string(c.what) + ".mlmodelc");
        // Needed for the cases that don't save a module: \"no module file\" is about an existing
        // but empty folder, and an ofstream doesn't create the folder it writes into. A folder
        // that is absent altogether is tested after the loop.
        std::filesystem::create_directories(folder);
        if (c.module) saveModule(folder / "model.pt", source);
        if (c.moduleBytes) std::ofstream(folder / "model.pt") << c.moduleBytes;
        if (c.metadata) writeMetadata(folder, c.metadata);
        EXPECT_EQ(errorCodeOf([&] { loadModel(folder); }), c.code) << c.what;
    }
    EXPECT_EQ(errorCodeOf([&] { loadModel(dir / "Absent.mlmodelc"); }), ModelErrorCode::notFound);

    // A model without states offers none.
    const auto folder = dir / "Plain.mlmodelc";
    saveModule(folder / "model.pt", source);
    const auto model = loadModel(folder);
    // The kind matters to a caller: unsupported says that the model has no states to give, not
    // that making one went wrong.
    EXPECT_EQ(errorCodeOf([&] { model->makeState(); }), ModelErrorCode::unsupported);
}

// A metadata.json broken in transit may hold any bytes; the error quotes a
// short, printable excerpt of it, never the bytes themselves.
TEST_F(MlModel, UnreadableMetadataIsQuotedBriefly) {
    const std::string source = "def forward(self, x: Tensor) -> Tensor:\n    return x\n";
    // Three ways for the text to be unreadable: a byte that isn't valid UTF-8, a string of 1048576
    // letters that is never closed, and a number too large for a double. They test that the
    // excerpt is printable, that it is short, and that a range error gets the same treatment as a
    // syntax error.
    const std::string cases[] = {
        "{\xbc}{",
        "{\"inputs\": \"" + std::string(1 << 20, 'a'),
        "[1e999]",
    };
    for (const auto& metadata : cases) {
        const auto folder = dir / "Broken.mlmodelc";
        // All cases use the same folder name, so what the last one left is cleared first.
        std::filesystem::remove_all(folder);
        saveModule(folder / "model.pt", source);
        writeMetadata(folder, metadata);
        try {
            loadModel(folder);
            ADD_FAILURE() << "loaded";
        } catch (const ModelError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.code(), ModelErrorCode::invalidModel);
            EXPECT_LT(message.size(), 400u) << message.substr(0, 400);
            // Newlines and other control characters fail the lower bound. Where char is signed,
            // bytes from 0x80 up are negative and fail it too; where it is unsigned, the upper
            // bound catches them.
            EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
                << message;
            EXPECT_NE(message.find("unreadable metadata.json"), std::string::npos) << message;
        }
    }
}

// libtorch's own text runs to a C++ backtrace (a load) or a script
// traceback (a prediction); a message we raise keeps one line of it, the
// one that says what went wrong.
TEST_F(MlModel, LibtorchFailuresReachTheMessageAsOneLine) {
    // Checks one failing call: the message has no line break, none of the \"frame #\" entries of a
    // libtorch backtrace, and still holds the given reason. An exception of another type isn't
    // caught here and fails the test.
    const auto expectOneLine = [](const std::function<void()>& call, const std::string& reason) {
        try {
            call();
            ADD_FAILURE() << "no ModelError thrown";
        } catch (const ModelError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_EQ(message.find("frame #"), std::string::npos) << message;
            EXPECT_NE(message.find(reason), std::string::npos) << message;
        }
    };

    // A model.pt cut short by an interrupted copy.
    const auto cut = dir / "Cut.mlmodelc";
    saveModule(cut / "model.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x\n");
    // A model.pt is a zip archive, which keeps its directory at the end, so the first half of one
    // can't be opened at all.
    std::filesystem::resize_file(cut / "model.pt", std::filesystem::file_size(cut / "model.pt") / 2);
    expectOneLine([&] { loadModel(cut); }, "cannot load \"model.pt\": PytorchStreamReader failed reading zip archive");

    const auto bad = dir / "Reshape.mlmodelc";
    // This module loads without trouble, because view checks the sizes when it runs: 7 × 9 needs
    // 63 values and the input has 3. The failure therefore comes from predict and brings a script
    // traceback, not a backtrace from loading.
    saveModule(bad / "model.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x.view(7, 9)\n");
    const auto model = loadModel(bad);
    expectOneLine(
        [&] {
            model->predict(DictionaryFeatureProvider{{"x", floats({1, 3}, {1, 2, 3})}});
        },
        "failed to predict: RuntimeError: shape '[7, 9]' is invalid for input of size 3");
}

// The runtime is a module of its own: a program that links the model layer
// (as the application does) maps libtorch only once it loads a model.
TEST_F(MlModel, TheRuntimeIsOpenedByTheFirstModelLoad) {
    const auto folder = dir / "Double.mlmodelc";
    saveModule(folder / "model.pt", "def forward(self, x: Tensor) -> Tensor:\n    return x * 2\n");
    const std::string command = std::string(VD_ML_RUNTIME_PROBE) + " " + folder.string();
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    // The outcome is kept in a variable so that the pipe is closed before ASSERT_TRUE can leave
    // the test.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(read);
    // The runtime has to be missing before the load and present after it; output=2 shows that the
    // model did run. fgets keeps the line break, so the expected text has one.
    EXPECT_STREQ(line, "before=0 after=1 output=2\n");
}

// A program that has libgomp (the runtime's pool) loaded before main, as
// the application has through Qt's and FFmpeg's libraries, starts again
// once, with the pool's threads set to sleep as soon as their work is done
// (libgomp's own report of its settings, OMP_DISPLAY_ENV, shows what each
// start ran with); the restarted program has its arguments as given and
// the environment it was started with, which the programs it starts get. A
// wait the user chose stands, and nothing starts again.
TEST(MlRuntime, AProgramStartsAgainWithThePoolsThreadsSleepingAndItsOwnEnvironment) {
    vd::test::TempDir dir;
    struct Case {
        std::string environment;
        std::vector<std::string> spinCounts;  // as libgomp reports them, start by start
    };
    // The number of entries is the number of starts. With no wait chosen there are two, and the
    // second reports 0; with a setting from the user there is one, and it reports what that
    // setting gives.
    const std::vector<Case> cases = {
        {"", {"300000", "0"}},
        {"GOMP_SPINCOUNT=5000", {"5000"}},
        {"OMP_WAIT_POLICY=active", {"30000000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const auto errors = dir.path() / "errors.txt";
        // env -i empties the environment, so the child has just what is listed here and the
        // comparison below can be exact. A value with a space and an empty value are the ones a
        // careless copy would split or drop.
        const std::string given = "PATH=/usr/bin:/bin 'WORDS=one two' EMPTY= OMP_DISPLAY_ENV=VERBOSE " + c.environment;
        // The arguments hold a space, nothing at all, and a star. The quotes bring them through
        // this shell unchanged; a restart that went through a shell again without quoting would
        // split, lose or expand them.
        const std::string out = vd::test::runCommand("env -i " + given + " '" + VD_ML_RUNTIME_PROBE +
                                                     "' --restarted 'a b' '' '*' 2>'" + errors.string() + "'");
        std::ifstream in(errors);
        std::vector<std::string> spins;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("GOMP_SPINCOUNT = '");
            // The searched text is 18 characters long, so the value starts at at + 18 and runs to
            // the line's last quote. In a line that starts with GOMP_SPINCOUNT = '5000' the last
            // quote is at 22, which leaves 22 - 0 - 18 = 4 characters.
            if (at != std::string::npos) spins.push_back(line.substr(at + 18, line.rfind('\'') - at - 18));
        }
        EXPECT_EQ(spins, c.spinCounts);
        std::istringstream lines(out);
        std::string arguments;
        std::getline(lines, arguments);
        // The probe prints each argument in brackets, so the empty one shows as [] and can't be
        // lost unseen. The first is the program's path as it was called.
        EXPECT_EQ(arguments, std::string("[") + VD_ML_RUNTIME_PROBE + "][--restarted][a b][][*]");
        std::set<std::string> environment;
        // The environment is listed one variable to a line, up to the line that starts with
        // threads=. A set is used because the order of the variables doesn't matter.
        for (std::string line; std::getline(lines, line) && line.rfind("threads=", 0) != 0;) environment.insert(line);
        std::set<std::string> expected{"PATH=/usr/bin:/bin", "WORDS=one two", "EMPTY=", "OMP_DISPLAY_ENV=VERBOSE"};
        // The case's own setting was part of what the child was given. The first case has none,
        // and inserting its empty text would make the test expect a blank line.
        if (!c.environment.empty()) expected.insert(c.environment);
        EXPECT_EQ(environment, expected);
    }
}

// VD_ML_ISA puts the layer's kernels on a narrower vector path than the
// processor's widest ("avx2": what most desktop processors run;
// "portable": none), in every process it is set for, and libtorch's with
// them. A path the processor does not run, or a name of none, is refused
// by name and leaves the widest, and libtorch is not told it: code for
// units the processor lacks would end the process (SIGILL), which each
// child here would report as a failed run. Every path gives a program's
// products the same bits.
TEST(MlRuntime, AVectorPathIsTakenOnlyWhereTheProcessorRunsIt) {
    vd::test::TempDir dir;
    const auto folder = dir.path() / "Product.mlmodelc";
    {
        // A linear layer of 40 rows, past whole panels and vectors.
        MilWriter writer;
        // The width leaves a rest for both vector sizes: 515 is 32 × 16 + 3 for AVX-512 floats and
        // 64 × 8 + 3 for AVX2 ones, so the kernels' handling of the last few values is compared as
        // well.
        writer.function("main", {tensorType("fp32", {40, 515}) + " x"});
        writer.constant("w", "fp16", {70, 515}, randomValues(70 * 515, -0.1, 0.1, 3));
        writer.op(tensorType("fp32", {40, 70}) + " y", "linear(weight = w, x = x)");
        writer.end({"y"});
        writer.writeCompiled(folder);
    }
    struct Run {
        std::map<std::string, std::string> fields;  // path, libtorch, sum
        std::string said;                           // its standard error
    };
    // Runs the probe on the product model with the given VD_ML_ISA, or with none for an empty
    // name, and splits its output into fields. Standard error goes to a file so that warnings
    // don't mix with the fields.
    const auto run = [&](const std::string& isa) {
        const auto errors = dir.path() / "errors.txt";
        // The probe starts from neither setting, whatever this process was
        // given (a run of the suite under VD_ML_ISA, which the layer passes
        // on to libtorch here): each run says what its own VD_ML_ISA does.
        const std::string command = "env -u VD_ML_ISA -u ATEN_CPU_CAPABILITY " +
                                    (isa.empty() ? std::string() : "VD_ML_ISA=" + isa + " ") + "'" +
                                    VD_ML_RUNTIME_PROBE + "' --vector-path '" + folder.string() + "' 2>'" +
                                    errors.string() + "'";
        Run result;
        std::string out;
        try {
            out = vd::test::runCommand(command);
        } catch (const std::exception& e) {
            // A failed child is recorded and the lambda still returns, with no fields. The checks
            // that follow then fail too, but the remaining paths are still tried.
            ADD_FAILURE() << "VD_ML_ISA=" << isa << ": the probe did not end well (a SIGILL exits 132): " << e.what();
        }
        std::istringstream words(out);
        for (std::string word; words >> word;) {
            // Cuts a word at its first equals sign: path=avx2 becomes the field path with the
            // value avx2. Words without one are skipped.
            const auto equals = word.find('=');
            if (equals != std::string::npos) result.fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
        std::ifstream in(errors);
        result.said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    };
    const std::string widest = vd::ml::vectorPathName(vd::ml::widestVectorPath());
    const auto own = run("");
    // This run is the reference for all later ones. The test stops here if there is no sum, since
    // at() below would throw on the missing field.
    ASSERT_EQ(own.fields.count("sum"), 1u) << own.said;
    // Works out the expected path from the compiler's own processor checks instead of asking the
    // layer. AVX2 alone isn't enough: without FMA or F16C the answer is the portable path.
    EXPECT_EQ(own.fields.at("path"), __builtin_cpu_supports("avx512f") ? "avx512"
                                     : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                             __builtin_cpu_supports("f16c")
                                         ? "avx2"
                                         : "portable");
    EXPECT_EQ(own.fields.at("libtorch"), "own");
    EXPECT_EQ(own.said, "");
    // Every known path, from the widest down: those above the processor's
    // are refused, the others taken.
    bool above = true;
    for (const std::string path : {"avx512", "avx2", "portable"}) {
        // Cleared when the loop reaches the processor's own path and not set again. On an AVX2
        // machine avx512 is still above and has to be refused, while avx2 and portable are taken.
        if (path == widest) above = false;
        SCOPED_TRACE("VD_ML_ISA=" + path);
        auto forced = run(path);
        // The sums are compared as printed text, with no tolerance, for paths taken and refused
        // alike. The index operator gives an empty text for a missing field, so a failed run shows
        // up as a mismatch and not as an exception.
        EXPECT_EQ(forced.fields["sum"], own.fields.at("sum"));
        if (above) {
            EXPECT_EQ(forced.fields["path"], widest);
            EXPECT_EQ(forced.fields["libtorch"], "own");
            EXPECT_NE(forced.said.find("VD_ML_ISA=" + path + ": this processor does not run it; the model layer's "
                                       "kernels take " + widest),
                      std::string::npos)
                << forced.said;
        } else {
            EXPECT_EQ(forced.fields["path"], path);
            // libtorch is told the path where its own kernels of it run here.
            if (path == "portable") {
                EXPECT_EQ(forced.fields["libtorch"], "default");
            }
            if (path == "avx2") {
                EXPECT_EQ(forced.fields["libtorch"], "avx2");
            }
            EXPECT_EQ(forced.said, "");
        }
    }
    // A name that is no path at all ends like a refused one, on the widest path and with libtorch
    // left alone, but the message lists the names that can be used.
    auto unknown = run("sse9");
    EXPECT_EQ(unknown.fields["path"], widest);
    EXPECT_EQ(unknown.fields["libtorch"], "own");
    EXPECT_NE(unknown.said.find("VD_ML_ISA=sse9: not one of avx512, avx2, portable"), std::string::npos)
        << unknown.said;
}

TEST(MlRuntime, IntraOpThreadCountIsAtLeastOne) {
    (void)intraOpThreadCount();  // opens the runtime
    // The setting is the process's: what this test found (most often none,
    // each model choosing its own threads) is put back, else every later
    // prediction of the run would take a fixed count.
    const vd::test::OwnThreadChoiceScope putBack;
    // Checked before anything is changed: without a way to restore the setting, the calls below
    // would affect the rest of the run.
    ASSERT_TRUE(putBack.available());
    const int original = intraOpThreadCount();
    EXPECT_GE(original, 1);
    // A count of 0 is raised to 1.
    setIntraOpThreadCount(0);
    EXPECT_EQ(intraOpThreadCount(), 1);
    // This shows that an ordinary count is taken as given. It doesn't restore the earlier state,
    // as it leaves a fixed count behind; putBack does that when the test ends.
    setIntraOpThreadCount(original);
    EXPECT_EQ(intraOpThreadCount(), original);
}

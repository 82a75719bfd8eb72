/*
 * Drives model packages through compileModel and loadModel and checks the folders that come out.
 * Each test builds its packages under a scratch directory, compiles them through the fixture and
 * inspects the result on disk, by prediction or by reading the files back. TorchScript packages
 * must run both as packages and as compiled folders, while a program package is compared with the
 * writer that produced it. Packages that can't be compiled must fail with a telling error and add
 * nothing to the system temp directory.
 */
#include "platform/ml/format/MilProgram.hpp"
#include "platform/ml/format/MilProto.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/format/ModelMetadata.hpp"
#include "platform/paths/Files.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace vd::ml;
namespace fs = std::filesystem;
using vd::ml::test::MilDescription;
using vd::ml::test::MilWriter;
using vd::ml::test::modelErrorOf;

namespace {

// Compiled folders land directly in the system temp directory, not under dir, so the fixture
// records them and removes them itself.
class MlPackage : public ::testing::Test {
protected:
    vd::test::TempDir dir;
    std::vector<fs::path> compiled;

    // Compile through this helper so that the result gets cleaned up. If compileModel throws,
    // push_back is never reached and compiled stays as it was.
    fs::path compile(const fs::path& package) {
        compiled.push_back(compileModel(package));
        return compiled.back();
    }

    ~MlPackage() override {
        for (const auto& path : compiled) fs::remove_all(path);
    }
};

// The span borrows the string's storage, so it is valid only while that string lives. A temporary
// argument lasts to the end of the full expression, enough for a call that doesn't keep the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// y = x @ w^T with w [3, 2] in float16 in the weight file; "rate" among
// the author's metadata.
MilWriter smallProgram() {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [1, 2]> x"});
    // Ten values fill the 5 by 2 shape. With x of [1, 2], multiplying by the transposed weight [2,
    // 5] gives the [1, 5] declared for y.
    const std::vector<double> w{0.5, -1, 2, 0.25, 1.5, 3, -2, 0.125, 1, 1};
    writer.constant("w", "fp16", {5, 2}, w);
    writer.op("tensor<fp32, [1, 5]> y", "linear(weight = w, x = x)");
    writer.end({"y"});
    return writer;
}

// Names and shapes here must agree with smallProgram: x is [1, 2] and y is [1, 5]. The config
// value is itself JSON text, so its quotes have to survive being stored inside metadata.json.
MilDescription smallDescription() {
    MilDescription description;
    description.inputs = {{"x", "Float32", {1, 2}, {}, {}}};
    description.outputs = {{"y", "Float32", {1, 5}, {}, {}}};
    description.userDefined = {{"rate", "16000"}, {"config", "{\"hidden\": 5}"}};
    return description;
}

}  // namespace

// A package holding TorchScript, in either of the two places such a model
// lies, compiles into a private folder that loads and runs.
TEST_F(MlPackage, TorchScriptPackagesCompileToARunnableFolder) {
    const std::string source = "def forward(self, x: Tensor) -> Tensor:\n    return x * 2\n";
    const fs::path asFolder = dir / "Folder.mlpackage";
    vd::ml::test::saveModule(asFolder / "Data/com.apple.CoreML/model.mlmodel/model.pt", source);
    const fs::path asFile = dir / "File.mlpackage";
    vd::ml::test::saveModule(asFile / "Data/com.apple.CoreML/model.pt", source);
    // Only this package names its output, so its prediction is looked up as "doubled" and the
    // other's as "output".
    vd::ml::test::writeMetadata(asFile / "Data/com.apple.CoreML", R"({"outputs": [{"name": "doubled"}]})");

    for (const auto& [package, output] : {std::pair{asFolder, "output"}, std::pair{asFile, "doubled"}}) {
        SCOPED_TRACE(package.filename().string());
        const fs::path folder = compile(package);
        EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
        // rfind with position 0 can match only at the start, which makes this a prefix test:
        // Folder.mlpackage must give a name beginning with "Folder.mlmodelc-".
        EXPECT_EQ(folder.filename().string().rfind(package.stem().string() + ".mlmodelc-", 0), 0u) << folder;
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // The mask drops the file type bits, leaving the permissions: full access for the owner,
        // none for group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u);

        // The compiled folder and the source package must give the same answer: 1.5 and -2 double
        // to 3 and -4, which are exact in float32, so plain equality is enough.
        for (const auto& path : {folder, package}) {
            const auto model = loadModel(path);
            MultiArray x({2}, DataType::float32);
            x.set(0, 1.5);
            x.set(1, -2);
            const auto out = model->predict(DictionaryFeatureProvider{{"x", x}}).multiArray(output);
            ASSERT_TRUE(out) << path;
            EXPECT_EQ(out->get(0), 3.0);
            EXPECT_EQ(out->get(1), -4.0);
        }
    }
}

// A program package becomes model.mil (the same program), its weights,
// and both of Core ML's descriptions of it.
TEST_F(MlPackage, ProgramPackagesCompileToTheirTextWeightsAndDescriptions) {
    const MilWriter writer = smallProgram();
    const fs::path package = dir / "Small.mlpackage";
    writer.writePackage(package, smallDescription());
    const fs::path folder = compile(package);

    const mil::Origin origin{"test", "model.mil"};
    // Both texts go through the same parse and print, so differences in layout alone don't count.
    // The weights below are compared byte for byte.
    const auto original = mil::printText(mil::parseText(writer.program(), origin));
    const auto written = mil::printText(mil::parseText(vd::paths::readFile(folder / "model.mil"), origin));
    EXPECT_EQ(written, original);
    EXPECT_EQ(vd::paths::readFile(folder / "weights/weight.bin"), writer.weights().bytes());

    const auto archived = mil::readCompiledDescription(bytesOf(vd::paths::readFile(folder / "coremldata.bin")), origin);
    ASSERT_TRUE(archived);
    const auto metadata =
        detail::parseProgramMetadata(nlohmann::json::parse(vd::paths::readFile(folder / "metadata.json")), "test");
    ASSERT_TRUE(metadata);
    // Both descriptions must report the same input, so one set of checks runs over pointers to the
    // two lists.
    for (const auto* described : {&archived->inputs, &metadata->inputs}) {
        // This has to be an ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(described->size(), 1u);
        EXPECT_EQ(described->front().name, "x");
        EXPECT_EQ(described->front().dataType, DataType::float32);
        EXPECT_EQ(described->front().shape, (std::vector<std::int64_t>{1, 2}));
    }
    EXPECT_EQ(archived->creatorDefinedMetadata, smallDescription().userDefined);
    EXPECT_EQ(metadata->creatorDefinedMetadata, smallDescription().userDefined);
    EXPECT_EQ(metadata->outputs.at(0).shape, (std::vector<std::int64_t>{1, 5}));
}

TEST_F(MlPackage, CompileFailuresNameThePackageAndLeaveNothingBehind) {
    const auto entriesOfTemp = [] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    // Taken before the first compile, and after the fixture has created dir, so the scratch
    // directory itself can't show up as a difference.
    const auto before = entriesOfTemp();

    const fs::path garbage = dir / "Garbage.mlpackage";
    vd::ml::test::writeBytes(garbage / "Data/com.apple.CoreML/model.mlmodel", "\x0a\xff\xff\xff");
    const fs::path older = dir / "Older.mlpackage";
    vd::ml::test::writeBytes(older / "Data/com.apple.CoreML/model.mlmodel",
                             vd::ml::test::encodeNeuralNetworkSpecification());
    // The root identifier A leads to a path that climbs two levels up, so the manifest is well
    // formed but its target is refused.
    const fs::path escaping = dir / "Escaping.mlpackage";
    vd::ml::test::writeBytes(escaping / "Manifest.json", R"({"itemInfoEntries": {"A": {"path": "../../secret"}},
                                                          "rootModelIdentifier": "A"})");
    // Unlike Absent.mlpackage, which is never created, this package exists but has nothing in its
    // Data folder.
    const fs::path empty = dir / "Empty.mlpackage";
    fs::create_directories(empty / "Data");

    struct Case {
        fs::path package;
        ModelErrorCode code;
        // A fragment the message must contain. Three cases share notFound and two share
        // invalidModel, so the code alone can't tell them apart.
        const char* says;
    };
    const Case cases[] = {
        {dir / "Absent.mlpackage", ModelErrorCode::notFound, "not found"},
        {garbage, ModelErrorCode::invalidModel, "not a readable model specification"},
        {older, ModelErrorCode::notFound, "older neural-network form"},
        {escaping, ModelErrorCode::invalidModel, "outside the package"},
        {empty, ModelErrorCode::notFound, "holds no model specification"},
    };
    for (const auto& c : cases) {
        const auto error = modelErrorOf([&] { compile(c.package); });
        EXPECT_EQ(error.code(), c.code) << error.what();
        const std::string message = error.what();
        EXPECT_NE(message.find(c.package.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // Loading the package directly fails the same way.
        EXPECT_EQ(modelErrorOf([&] { loadModel(c.package); }).code(), c.code) << c.package;
    }
    // Checked after the loop, so it covers the failed compiles and the failed direct loads
    // together.
    EXPECT_EQ(entriesOfTemp(), before);
}

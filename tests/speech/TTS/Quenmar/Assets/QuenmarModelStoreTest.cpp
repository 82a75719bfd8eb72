/*
 * Drives the model store against a fake hub through its whole life: refusal of unsuitable compute
 * units, download, reuse of the cache, repair and unloading. Each test owns a fixture whose root
 * is the store's folder, and the hub's request count shows whether a store went to the network.
 * Failures are compared as text, in full where the message is fixed and by prefix where its ending
 * varies.
 */
#include <gtest/gtest.h>

#include "speech/TTS/Quenmar/Assets/QuenmarModelStore.hpp"
#include "tests/speech/TTS/Quenmar/Assets/QuenmarHub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using vd::ml::ComputeUnits;
using vd::speech::test::kQuenmarRepo;
using vd::speech::test::quenmarFailure;

// Expected both before the first load and after unload(), which returns the store to the same
// state.
const std::string kNotInitialized = "Quenmar backend is not initialized; call initialize() first.";

TEST(QuenmarModelStoreTest, UnitsTheLstmsCannotRunOnAreRefusedBeforeAnyRequest) {
    vd::speech::test::QuenmarHub fixture;
    const std::vector<std::pair<ComputeUnits, std::string>> cases{{ComputeUnits::cpuAndGPU, "cpuAndGPU"},
                                                                  {ComputeUnits::all, "all"}};
    for (const auto& [units, name] : cases) {
        QuenmarModelStore store(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), units);
        EXPECT_EQ(quenmarFailure([&] { store.loadIfNeeded(); }),
                  "Quenmar does not support compute units " + name +
                      ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    // One fixture serves both cases, so zero means neither store asked for anything.
    EXPECT_EQ(fixture.hub.requestCount(), 0u);
}

TEST(QuenmarModelStoreTest, FetchesLoadsAndRefetchesAHalfWrittenModel) {
    vd::speech::test::QuenmarHub fixture;
    QuenmarModelStore store(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(),
                            ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(quenmarFailure([&] { store.models(); }), kNotInitialized);
    EXPECT_EQ(quenmarFailure([&] { store.vocabulary(); }), kNotInitialized);

    store.loadIfNeeded();
    const fs::path folder = fixture.root() / "quenmar-8m-coreml/v1.2/int8";
    EXPECT_EQ(store.repositoryDirectory(), folder);
    EXPECT_TRUE(store.hasModels());
    // The four symbols are a, b, the comma and the space.
    EXPECT_EQ(store.vocabulary()->map().size(), 4u);
    EXPECT_TRUE(fixture.env.log().hasMessage("Downloading Quenmar 1.2 int8 CoreML models from HuggingFace\u2026"));
    EXPECT_TRUE(
        fixture.env.log().hasMessage("Quenmar 1.2 int8 loaded from " + folder.string() + " (cpuAndNeuralEngine)"));

    // Whole in the cache: another store fetches nothing.
    const auto requests = fixture.hub.requestCount();
    // Runs on other compute units than the first store, yet shares its files: the folder depends
    // on version and precision only.
    QuenmarModelStore again(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), ComputeUnits::cpuOnly);
    again.loadIfNeeded();
    EXPECT_EQ(fixture.hub.requestCount(), requests);

    // A model folder an interrupted download left without its compiled
    // data passes a test by name only; it is fetched again.
    fs::remove(folder / "QuenmarAcoustic.mlmodelc" / "model.pt");
    vd::test::writeFile(folder / "QuenmarAcoustic.mlmodelc" / "model.pt.partial", "x");
    QuenmarModelStore repaired(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), ComputeUnits::cpuOnly);
    repaired.loadIfNeeded();
    EXPECT_TRUE(repaired.hasModels());
    // Compared with the count taken before the repair; how many files are fetched again is left
    // open.
    EXPECT_GT(fixture.hub.requestCount(), requests);

    // The first store kept its models while the others worked on the same folder, and only now
    // drops them.
    store.unload();
    EXPECT_FALSE(store.hasModels());
    EXPECT_EQ(quenmarFailure([&] { store.models(); }), kNotInitialized);
}

TEST(QuenmarModelStoreTest, MissingAndBrokenFilesAreNamed) {
    vd::speech::test::QuenmarHub fixture;
    // Version 1.0 sits directly under int8, with no version folder as 1.2 has.
    const fs::path folder = fixture.root() / "quenmar-8m-coreml/int8";
    QuenmarModelStore store(QuenmarVersion::v1_0, QuenmarVariant::int8, fixture.root(), ComputeUnits::cpuOnly);
    store.loadIfNeeded();

    // A vocabulary that cannot be read.
    vd::test::writeFile(folder / "vocab.json", "[1, 2]");
    // Without this the store would still hold its loaded models and the changed file would not be
    // read.
    store.unload();
    EXPECT_TRUE(
        quenmarFailure([&] { store.loadIfNeeded(); }).starts_with("Quenmar model file not found: vocab.json: "));

    // A model the runtime cannot load.
    vd::test::writeFile(folder / "vocab.json", vd::speech::test::kQuenmarVocab);
    vd::test::writeFile(folder / "QuenmarText.mlmodelc" / "model.pt", "not a module");
    EXPECT_TRUE(quenmarFailure([&] { store.loadIfNeeded(); }).starts_with("Quenmar model QuenmarText.mlmodelc"));

    // Nothing on the hub: the download's failure.
    vd::speech::test::QuenmarHub empty;
    // Only this one file is taken away, which is enough to fail the whole download.
    empty.hub.remove(kQuenmarRepo, "int8/vocab.json");
    QuenmarModelStore missing(QuenmarVersion::v1_0, QuenmarVariant::int8, empty.root(), ComputeUnits::cpuOnly);
    EXPECT_TRUE(quenmarFailure([&] { missing.loadIfNeeded(); }).starts_with("Quenmar model download failed: "));
}

}  // namespace

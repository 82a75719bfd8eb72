#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using namespace vd::test;

// The parity fixture itself: arrays cross to the reference interpreter and
// back exactly, and a torch computation there agrees with ours here.
TEST(PythonReference, ArraysRoundTripThroughATorchReference) {
    if (!pythonHas({"numpy", "torch"})) GTEST_SKIP() << "python3-numpy and python3-torch are needed";
    TempDir dir;
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<float> logits(3 * 5);
    for (auto& value : logits) value = normal(random);
    writeNpy(dir.path() / "logits.npy", logits, {3, 5});
    const std::vector<std::int64_t> ids{4, -2, 9000000000};
    writeNpy(dir.path() / "ids.npy", ids, {3});

    runPythonSource(R"(
import sys, numpy as np, torch
folder = sys.argv[1]
x = torch.from_numpy(np.load(folder + "/logits.npy"))
np.save(folder + "/out.npy", torch.log_softmax(x, dim=-1).numpy())
np.save(folder + "/ids_back.npy", np.load(folder + "/ids.npy").astype(np.int64) * 2)
np.save(folder + "/half.npy", np.array([[1.5, -0.25]], dtype=np.float16))
)",
                    {dir.path().string()});

    const NpyArray out = readNpy(dir.path() / "out.npy");
    EXPECT_EQ(out.dtype, "<f4");
    ASSERT_EQ(out.shape, (std::vector<std::int64_t>{3, 5}));
    std::vector<float> expected(logits.size());
    for (int row = 0; row < 3; ++row) {
        double total = 0;
        for (int c = 0; c < 5; ++c) total += std::exp(static_cast<double>(logits[row * 5 + c]));
        for (int c = 0; c < 5; ++c) expected[row * 5 + c] = static_cast<float>(logits[row * 5 + c] - std::log(total));
    }
    EXPECT_LT(maxAbsDifference(out.floats(), expected), 1e-6);

    EXPECT_EQ(readNpy(dir.path() / "ids_back.npy").integers, (std::vector<std::int64_t>{8, -4, 18000000000}));
    const NpyArray half = readNpy(dir.path() / "half.npy");
    EXPECT_EQ(half.dtype, "<f2");
    EXPECT_EQ(half.shape, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(half.values, (std::vector<double>{1.5, -0.25}));
}

TEST(PythonReference, AFailingScriptReportsItsError) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    try {
        runPythonSource("raise SystemExit('the reference refused')");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("the reference refused"), std::string::npos);
    }
    EXPECT_FALSE(pythonHas({"no_such_module_anywhere"}));
}

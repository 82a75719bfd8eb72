#pragma once

// Reference computations in Python for parity tests: a model family's test
// writes its inputs and weights as .npy files, runs a small script written
// from the family's equations (numpy, or python3-torch of the same release
// as the libtorch the program runs on), and reads the script's arrays back
// to compare with what our code computed.

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vd::test {

// The repository's root folder, for scripts kept beside the tests.
std::filesystem::path sourceRoot();

// Debian's interpreter (/usr/bin/python3): another python3 earlier on PATH
// may lack the packages the references use. Empty when it is missing.
std::string referencePython();

// Whether the reference interpreter imports every module of MODULES
// ("numpy", "torch"); a test without them is skipped, never passed.
bool pythonHas(const std::vector<std::string>& modules);

// Runs SCRIPT with ARGS on the reference interpreter and returns its
// standard output. Throws std::runtime_error with the script's standard
// error when it fails, and at once, naming the script and what became of
// the shared interpreter, when that ends while the script runs.
std::string runPython(const std::filesystem::path& script, const std::vector<std::string>& args = {});
// The same for a script given as text.
std::string runPythonSource(std::string_view source, const std::vector<std::string>& args = {});

// An array read from a .npy file, widened: floating types into `values`,
// integer and boolean types into `integers` as well.
struct NpyArray {
    std::string dtype;  // as numpy names it: "<f4", "<f8", "<i4", "<i8", "|b1", "<f2"
    std::vector<std::int64_t> shape;
    std::vector<double> values;
    std::vector<std::int64_t> integers;

    std::size_t count() const noexcept { return values.size(); }
    std::vector<float> floats() const { return {values.begin(), values.end()}; }
};

// Writes DATA with SHAPE as a version 1.0 .npy file (C order).
void writeNpy(const std::filesystem::path& file, std::span<const float> data, const std::vector<std::int64_t>& shape);
void writeNpy(const std::filesystem::path& file, std::span<const double> data, const std::vector<std::int64_t>& shape);
void writeNpy(const std::filesystem::path& file, std::span<const std::int32_t> data,
              const std::vector<std::int64_t>& shape);
void writeNpy(const std::filesystem::path& file, std::span<const std::int64_t> data,
              const std::vector<std::int64_t>& shape);

// Reads a C-order .npy file of little-endian f2, f4, f8, i1/i2/i4/i8,
// u1/u2/u4/u8 or b1; throws std::runtime_error naming the file otherwise.
NpyArray readNpy(const std::filesystem::path& file);

// The largest absolute difference between A and B (infinity when their
// lengths differ, and where exactly one of a pair is NaN).
double maxAbsDifference(std::span<const float> a, std::span<const float> b);

// JSON references: SCRIPT reads the JSON file named by its first argument
// and writes its answer as JSON to the file named by its second. Returns
// what it wrote; throws std::runtime_error with the script's error output
// when it fails or writes nothing.
nlohmann::json runPythonReference(const std::filesystem::path& script, const nlohmann::json& input);

// ROWS as a JSON array of arrays, negative infinity as null (JSON has no
// infinities); floatRows reads such an array back.
nlohmann::json jsonRows(const std::vector<std::vector<float>>& rows);

// ARRAY (a JSON array of numbers, or of such arrays) as floats, row by row.
std::vector<std::vector<float>> floatRows(const nlohmann::json& array);

// Seeded random inputs for the references: the natural-log probabilities of
// a distribution over WIDTH ids whose logits are uniform in [LOW, HIGH).
std::vector<float> randomLogProbabilities(std::mt19937& random, std::size_t width, float low, float high);

}  // namespace vd::test

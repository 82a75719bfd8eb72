#pragma once

// Reference implementations written in Python for parity tests: a script
// run by Debian's /usr/bin/python3 (with python3-numpy, python3-regex and
// python3-torch at hand) on JSON input, answering JSON. The script reads
// the file named by its first argument and writes the file named by its
// second.

#include <filesystem>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

namespace vd::test {

// Runs SCRIPT on INPUT and returns what it wrote. Throws std::runtime_error
// with the script's error output when it fails or writes no JSON.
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

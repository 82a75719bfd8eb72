#include "tests/support/PythonReference.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

nlohmann::json runPythonReference(const fs::path& script, const nlohmann::json& input) {
    const fs::path folder = makeTempFolder("python-reference-");
    const fs::path in = folder / "input.json";
    const fs::path out = folder / "output.json";
    {
        std::ofstream stream(in, std::ios::binary);
        stream << input.dump();
        if (!stream) throw std::runtime_error("cannot write " + in.string());
    }
    std::string errors;
    try {
        errors = runCommand("/usr/bin/python3 " + quoted(script) + " " + quoted(in) + " " + quoted(out) + " 2>&1");
    } catch (const std::exception& e) {
        fs::remove_all(folder);
        throw std::runtime_error(std::string("reference script failed: ") + e.what());
    }
    std::ifstream written(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    const bool read = written.good() || written.eof();
    fs::remove_all(folder);
    if (!read || text.empty()) throw std::runtime_error(script.string() + " wrote no output: " + errors);
    return nlohmann::json::parse(text);
}

nlohmann::json jsonRows(const std::vector<std::vector<float>>& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : rows) {
        nlohmann::json values = nlohmann::json::array();
        for (const float v : row) values.push_back(v == -INFINITY ? nlohmann::json() : nlohmann::json(v));
        out.push_back(std::move(values));
    }
    return out;
}

std::vector<float> randomLogProbabilities(std::mt19937& random, std::size_t width, float low, float high) {
    std::uniform_real_distribution<float> logit(low, high);
    std::vector<float> row(width);
    float sum = 0.0f;
    for (float& v : row) {
        v = logit(random);
        sum += std::exp(v);
    }
    for (float& v : row) v -= std::log(sum);
    return row;
}

std::vector<std::vector<float>> floatRows(const nlohmann::json& array) {
    std::vector<std::vector<float>> rows;
    for (const auto& row : array) {
        std::vector<float> values;
        if (row.is_array()) {
            for (const auto& value : row) values.push_back(value.is_null() ? -INFINITY : value.get<float>());
        } else {
            values.push_back(row.get<float>());
        }
        rows.push_back(std::move(values));
    }
    return rows;
}

}  // namespace vd::test

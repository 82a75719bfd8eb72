/*
 * Exchanges JSON with a Python script through numbered scratch files. Names and request are
 * written first, the script runs, and its answer is read back from the path placed in the request.
 * The scratch files are removed only when everything succeeded, so after a throw those already
 * written stay in the temporary folder.
 */
#include "tests/support/TorchParity.hpp"

#include "tests/support/PythonReference.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vd::test {

namespace fs = std::filesystem;

namespace {

fs::path writeScratch(const std::string& name, const nlohmann::json& value) {
    // Tests run several references at once from their own threads: each
    // file gets a number of its own.
    static std::atomic<int> files{0};
    // The process id keeps test programs running at the same time in separate folders; the counter
    // separates files within one process.
    const fs::path folder = fs::temp_directory_path() / ("torch-parity-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / (std::to_string(++files) + "-" + name);
    std::ofstream out(file, std::ios::trunc);
    out << value.dump();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

nlohmann::json readAnswer(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("the reference wrote no answer to " + file.string());
    // With exceptions turned off, bad JSON comes back as a discarded value, so the error can name
    // the file.
    nlohmann::json answer = nlohmann::json::parse(in, nullptr, false);
    if (answer.is_discarded()) throw std::runtime_error("the reference's answer in " + file.string() + " is no JSON");
    return answer;
}

}  // namespace

bool torchParityAvailable() { return pythonHas({"torch", "numpy"}); }

void exportTorchFolders(const fs::path& script, const fs::path& folder, const nlohmann::json& names) {
    const fs::path namesFile = writeScratch("names.json", names);
    runPython(script, {"export", folder.string(), namesFile.string()});
    fs::remove(namesFile);
}

nlohmann::json runTorchReference(const fs::path& script, const std::string& command, const fs::path& folder,
                                 const nlohmann::json& names, nlohmann::json request) {
    const fs::path namesFile = writeScratch("names.json", names);
    // Borrows the number of the names file: "7-names.json" leads to "7-names-answer.json", which
    // no concurrent call shares.
    const fs::path output = namesFile.parent_path() / (namesFile.stem().string() + "-answer.json");
    // The request was taken by value, so the caller's JSON does not gain this key. It has to be
    // set before the request is written out.
    request["output"] = output.string();
    const fs::path requestFile = writeScratch("request.json", request);
    runPython(script, {command, folder.string(), namesFile.string(), requestFile.string()});
    nlohmann::json answer = readAnswer(output);
    fs::remove(namesFile);
    fs::remove(requestFile);
    fs::remove(output);
    return answer;
}

}  // namespace vd::test

#pragma once

// python3-torch fixtures of a model family: a script of the family builds
// real-architecture, random-weight modules and saves them as model folders
// our model layer runs (tests/support/TorchParity/torch_parity.py holds
// what such scripts share), and runs its Python reference or benchmark peer
// over the same "model.pt" files, handing back JSON.
//
// A script is called as SCRIPT COMMAND FOLDER NAMES.json [REQUEST.json]:
// NAMES says how the family names its folders and files, REQUEST what to
// run; the script writes its answer as JSON to the file REQUEST's "output"
// names.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace vd::test {

// Whether /usr/bin/python3 imports torch and numpy; a fixture without them
// is skipped, never passed.
bool torchParityAvailable();

// SCRIPT export FOLDER NAMES: writes the family's folders into FOLDER.
// Throws std::runtime_error with the script's error output when it fails.
void exportTorchFolders(const std::filesystem::path& script, const std::filesystem::path& folder,
                        const nlohmann::json& names);

// SCRIPT COMMAND FOLDER NAMES REQUEST (REQUEST gains "output"): the
// script's answer.
nlohmann::json runTorchReference(const std::filesystem::path& script, const std::string& command,
                                 const std::filesystem::path& folder, const nlohmann::json& names,
                                 nlohmann::json request);

}  // namespace vd::test

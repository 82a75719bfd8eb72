#pragma once

// The Core ML program form of a TorchScript model folder, for the tests of
// every model family: the module's frozen graph is translated operation by
// operation into a program ("model.mil" and its weight file) that computes
// the same thing with the same weights, so a family's own front can run its
// tiny random-weight set in both forms and compare what comes out.
//
// The translation keeps what the model layer's TorchScript folders declare
// (metadata.json's inputs, outputs, states, functions and creator
// metadata). Types and ranks of the graph's values come from one run of
// the module on example inputs: those the test gives, else inputs made from
// the declared shapes (flexible extents EXAMPLEEXTENT long, integers zero
// but a lone one, a length or a position, one; floats small and seeded). A construct the translation does not cover
// fails with a message naming it and the TorchScript line it comes from.

#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace vd::ml::test {

struct ProgramTwinOptions {
    // Example inputs by model folder (its path relative to the set, or "" for
    // a lone folder), then by function (its name, or "" for the only or
    // default one), then by input name.
    std::map<std::string, std::map<std::string, std::map<std::string, MultiArray>>> examples;
    std::int64_t exampleExtent = 4;
    // Model folders (relative to the set) copied as they are, in TorchScript:
    // stand-ins a program cannot express (an output named as an input).
    std::set<std::string> keepAsTorchScript;
};

// Writes the program form of the TorchScript model folder TORCH into
// PROGRAM (created; an existing folder is replaced).
void writeProgramTwin(const std::filesystem::path& torch, const std::filesystem::path& program,
                      const ProgramTwinOptions& options = {});

// Copies the folder tree FROM to TO, writing every TorchScript model folder
// in it (a folder holding model.pt, or the module files its metadata.json
// names) in the program form, a package's (X.mlpackage/Data/com.apple.CoreML)
// as the package; other files are copied as they are. Gives the number of
// model folders written.
int writeProgramTwinSet(const std::filesystem::path& from, const std::filesystem::path& to,
                        const ProgramTwinOptions& options = {});

}  // namespace vd::ml::test

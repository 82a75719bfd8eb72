#pragma once

// Classifier models of the Optarix contract for the tests, as tiny
// TorchScript modules: an option's logit is its first byte's token id, and
// the probabilities are the softmax over the given options (exactly zero
// on the unused slots). LATE_SOURCE, when given, is TorchScript run just
// before the return, to spoil the outputs ("logits", "probabilities").

#include <filesystem>
#include <string>

namespace vd::test {

// FOLDER holds model.pt and metadata.json (a compiled model folder, or a
// package's Data/com.apple.CoreML folder).
void writeOptarixModel(const std::filesystem::path& folder, const std::string& lateSource = {});

// FOLDER as a package: FOLDER/Data/com.apple.CoreML/{model.pt,metadata.json}.
void writeOptarixPackage(const std::filesystem::path& package, const std::string& lateSource = {});

}  // namespace vd::test

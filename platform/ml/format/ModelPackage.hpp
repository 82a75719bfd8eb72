#pragma once

// Internal to the model layer: which form a model path holds, and where
// its parts lie.
//
//   <X>.mlmodelc/model.pt (+ metadata.json)     TorchScript (a local export;
//                                              it wins over a program beside it)
//   <X>.mlmodelc/model.mil + weights/           a compiled program
//   <X>.mlpackage/Manifest.json + Data/...      a package: its specification
//                                              (a protobuf file) and weights/
//                                              beside it, or a folder or
//                                              model.pt in TorchScript form
//   a specification file (model.mlmodel)        read as in a package
//   coremldata.bin of a neural network, or      Core ML's older neural-network
//   model.espresso.*                            form, which no runtime here runs

#include "platform/ml/format/MilProto.hpp"

#include <filesystem>
#include <string>

namespace vd::ml::detail {

enum class ModelForm { torchScript, program, specification };

struct LocatedModel {
    ModelForm form = ModelForm::torchScript;
    // TorchScript and program: the folder holding model.pt / model.mil.
    // Specification: the protobuf file.
    std::filesystem::path path;
    // What "@model_path" stands for in a program's weight paths.
    std::filesystem::path modelRoot;
};

// Throws ModelError notFound for a missing path, a folder holding no model
// and one in the older neural-network form (the message says so), and
// invalidModel for a package whose manifest cannot be read or names an
// item outside the package.
LocatedModel locateModel(const std::filesystem::path& path, const std::string& label);

// The program specification at PATH (a package's model.mlmodel), read.
// One of the older neural-network kind is refused with notFound, as
// locateModel refuses such a folder; one of any other kind but a program
// with invalidModel.
mil::SpecModel readProgramSpecification(const std::filesystem::path& path, const std::string& label);

}  // namespace vd::ml::detail

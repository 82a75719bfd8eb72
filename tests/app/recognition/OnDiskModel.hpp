#pragma once

// A catalogue model put on disk as a finished download leaves it, so it
// counts as downloaded: each compiled model a folder with its weights, each
// other file a small JSON object.

#include <filesystem>
#include <fstream>
#include <string>

#include "app/recognition/ModelCatalog.hpp"

namespace vd::app::test {

inline void makeCompiledModel(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    std::ofstream(path / "model.pt") << "weights";
}

inline void putModelOnDisk(const std::string& id) {
    for (const auto& name : ModelCatalog::requiredFiles(id)) {
        const std::filesystem::path path = ModelCatalog::folder(id) / name;
        if (path.extension() == ".mlmodelc") {
            makeCompiledModel(path);
        } else {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << "{}";
        }
    }
}

}  // namespace vd::app::test

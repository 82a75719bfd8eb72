/*
 * Finds a model's files on disk and reads extents from a model's declared inputs and outputs. The
 * detectModelURL overloads prefer a compiled model to a package; the two that take a name may
 * answer a path that does not exist, while the one given just a folder answers nothing when it
 * finds no model. File system errors are taken as error codes and read as absent.
 */
#include "whisper/ThessicCore/ModelUtilities.hpp"

namespace vd::whisper {

namespace fs = std::filesystem;

namespace {
bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::int64_t> dimension(const vd::ml::FeatureDescription* feature, std::size_t position) {
    if (!feature || !feature->shape || position >= feature->shape->size()) return std::nullopt;
    const std::int64_t extent = (*feature->shape)[position];
    // A negative extent is no usable size, so it is reported as unknown; zero passes.
    if (extent < 0) return std::nullopt;
    return extent;
}
}  // namespace

fs::path ModelUtilities::detectModelURL(const fs::path& folder, const std::string& name) {
    const fs::path compiled = folder / (name + kCompiledModelSuffix);
    const fs::path package = folder / (name + kPackageModelSuffix);
    // The package is chosen only when it is the sole form present; with both or neither, the
    // compiled path is answered.
    if (pathExists(package) && !pathExists(compiled)) return package;
    return compiled;
}

fs::path ModelUtilities::detectModelURL(const fs::path& folder, const std::string& name, bool recursive) {
    if (!recursive) return detectModelURL(folder, name);
    const fs::path compiled = folder / (name + kCompiledModelSuffix);
    if (pathExists(compiled)) return compiled;
    std::error_code error;
    // If FOLDER cannot be opened the loop is skipped and the compiled path directly under it is
    // answered. Packages are not looked for in this search.
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (it->path().filename() == name + kCompiledModelSuffix) return it->path();
    }
    return compiled;
}

std::optional<fs::path> ModelUtilities::detectModelURL(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) return std::nullopt;
    std::optional<fs::path> firstPackage;
    for (; !error && it != end; it.increment(error)) {
        const auto extension = it->path().extension();
        if (extension == ".mlmodelc") return it->path();
        // Remembered, not returned, since a compiled model may still follow: directory order is
        // unspecified.
        if (extension == ".mlpackage" && !firstPackage) firstPackage = it->path() / kPackageModelPath;
    }
    return firstPackage;
}

std::optional<std::int64_t> ModelUtilities::getModelInputDimension(const vd::ml::Model* model, const std::string& name,
                                                                   std::size_t position) {
    if (!model) return std::nullopt;
    return dimension(model->description().input(name), position);
}

std::optional<std::int64_t> ModelUtilities::getModelOutputDimension(const vd::ml::Model* model, const std::string& name,
                                                                    std::size_t position) {
    if (!model) return std::nullopt;
    return dimension(model->description().output(name), position);
}

}  // namespace vd::whisper

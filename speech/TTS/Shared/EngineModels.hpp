#pragma once

// What the speech engines' model stores and downloaders share: opening one
// model folder of a repository with the engine's own errors, and running a
// hub fetch whose failures become the engine's download error.
//
// ERROR is the engine's error type, with the static factories
// modelFileNotFound(file), corruptedModel(file, detail) and
// downloadFailed(detail).

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

// How a store turns a model folder into a model; tests and benchmarks give
// their own.
using EngineModelLoader = std::function<std::shared_ptr<vd::ml::Model>(
    const std::filesystem::path& folder, const vd::ml::ModelConfiguration& configuration)>;

// LOADER, or vd::ml::loadModel when it is unset.
inline EngineModelLoader engineModelLoaderOrDefault(EngineModelLoader loader) {
    if (loader) return loader;
    return [](const std::filesystem::path& folder, const vd::ml::ModelConfiguration& configuration) {
        return vd::ml::loadModel(folder, configuration);
    };
}

// REPO_DIR / FILE loaded with UNITS through LOADER (unset:
// vd::ml::loadModel), unless CANCEL has fired; the loader's errors pass
// through as they come.
inline std::shared_ptr<vd::ml::Model> openEngineModel(const std::filesystem::path& repoDir, std::string_view file,
                                                      vd::ml::ComputeUnits units, const EngineModelLoader& loader,
                                                      const vd::exec::CancelToken& cancel) {
    cancel.throwIfCancelled();
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    return loader ? loader(repoDir / file, configuration) : vd::ml::loadModel(repoDir / file, configuration);
}

// FOLDER / FILE loaded with UNITS: ERROR::modelFileNotFound(FILE) when it is
// absent, ERROR::corruptedModel(FILE, why) when it does not load;
// cancellation passes through.
template <typename Error>
std::shared_ptr<vd::ml::Model> loadEngineModel(const std::filesystem::path& folder, const std::string& file,
                                               vd::ml::ComputeUnits units, const EngineModelLoader& loader) {
    const std::filesystem::path path = folder / file;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw Error::modelFileNotFound(file);
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<vd::ml::Model> model;
    try {
        model = loader(path, configuration);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw Error::corruptedModel(file, e.what());
    }
    if (!model) throw Error::corruptedModel(file, "no model");
    return model;
}

// WORK (a hub fetch) with its failures as ERROR::downloadFailed(PREFIX +
// what); cancellation, and a failure that came from cancelling CANCEL,
// end in vd::exec::CancelledError.
template <typename Error, typename Work>
void fetchingAs(const std::string& prefix, const vd::exec::CancelToken& cancel, Work&& work) {
    try {
        work();
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        if (cancel.isCancelled()) throw vd::exec::CancelledError();
        throw Error::downloadFailed(prefix + e.what());
    }
}

}  // namespace vd::speech

/*
 * Loads a named model from a folder, taking the compiled form first and compiling the package only
 * when that is absent.
 */
#include "speech/Shared/CompiledOrPackage.hpp"

#include <string>
#include <system_error>

namespace vd::speech {

namespace fs = std::filesystem;

std::shared_ptr<vd::ml::Model> loadCompiledOrPackage(const fs::path& folder, std::string_view name,
                                                     const vd::ml::ModelConfiguration& configuration) {
    std::error_code error;
    const fs::path compiled = folder / (std::string(name) + vd::ml::kCompiledModelSuffix);
    if (fs::exists(compiled, error)) return vd::ml::loadModel(compiled, configuration);
    const fs::path package = folder / (std::string(name) + vd::ml::kPackageSuffix);
    // A failed existence check also reads as absent.
    if (!fs::exists(package, error)) return nullptr;
    const fs::path temporary = vd::ml::compileModel(package);
    // Deletes the compiled copy after loadModel returns or throws; the error code keeps remove_all
    // from throwing inside a destructor.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{temporary};
    return vd::ml::loadModel(temporary, configuration);
}

}  // namespace vd::speech

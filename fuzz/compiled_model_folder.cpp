// A compiled model folder as the model cache judges it before a load: the
// input is its program (model.mil); the weight files the program names
// must all stay inside the folder, and the layout check either passes or
// names what is missing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/net/HubProtocol.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/ModelCache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vd::speech::ModelCache;
    vd::fuzz::prepareProcess();
    vd::speech::AppLogger::setMirrorsToConsole(false);
    const auto program = vd::fuzz::asText(data, size);
    const auto blobs = ModelCache::programBlobFiles(program);
    for (const auto& blob : blobs) {
        if (!vd::net::hub::isPlainRelativePath(blob)) vd::fuzz::fail("a weight file outside the folder was named");
    }
    const auto folder = vd::fuzz::freshFolder("compiled") / "Model.mlmodelc";
    std::filesystem::create_directories(folder);
    vd::fuzz::writeFile(folder / "coremldata.bin", "c");
    vd::fuzz::writeFile(folder / "model.mil", program);
    try {
        ModelCache::validateCompiledModelLayout(folder, "Model.mlmodelc");
        if (!blobs.empty()) vd::fuzz::fail("a folder without its weights passed");
    } catch (const vd::speech::ModelFileError& e) {
        vd::fuzz::checkMessage(e.what(), "a layout error");
        if (blobs.empty()) vd::fuzz::fail("a folder with everything its program names was refused");
    }
    return 0;
}

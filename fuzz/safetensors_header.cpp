// A safetensors file: the header reader every engine shares, then the
// PocketTTS voice reader over the same bytes as a voice file in a pack.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/ml/Safetensors.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto tensors = vd::ml::parseSafetensors(bytes);
        // A safetensors file opens with an 8-byte header length, so no tensor can start before
        // offset 8. The size is compared with what remains after the offset, which avoids adding
        // two values from the file: in a 100-byte file, a tensor at offset 60 may hold at most 40
        // bytes.
        for (const auto& [name, tensor] : tensors) {
            // Every range lies inside the data buffer of the file.
            if (tensor.byteOffset < 8 || tensor.byteCount < 0 ||
                tensor.byteCount > static_cast<std::int64_t>(size) - tensor.byteOffset) {
                vd::fuzz::fail("a tensor outside the file");
            }
        }
    } catch (const vd::ml::SafetensorsError& e) {
        vd::fuzz::checkMessage(e.what(), "a safetensors error");
    }

    // Runs whether or not the header reader accepted the bytes. The file's stem must match the
    // name given to loadDadez.
    const auto root = vd::fuzz::freshFolder("pack");
    std::filesystem::create_directories(root / "constants_bin");
    vd::fuzz::writeFile(root / "constants_bin" / "voice.safetensors",
                        std::string_view(reinterpret_cast<const char*>(data), size));
    namespace Loader = vd::speech::PocketTtsConstantsLoader;
    try {
        const auto voice = Loader::loadDadez("voice", root);
        if (!voice.cacheSnapshot || voice.cacheSnapshot->layers.empty()) vd::fuzz::fail("a voice without layers");
        for (const auto& layer : voice.cacheSnapshot->layers) {
            // Counted at four bytes a value, a 100-byte file can fill at most 25, so a larger
            // cache did not come from the file.
            if (layer.cache.size() * 4 > size) vd::fuzz::fail("a cache larger than the file");
        }
    } catch (const Loader::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), "a voice error");
        vd::fuzz::checkMessage(e.message(), "a voice error's message");
    }
    return 0;
}

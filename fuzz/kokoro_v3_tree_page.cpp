// One page of the model hub's tree listing as the Kokoro v3 installer reads
// it, and the base index file of the same form: decoded, filtered to the
// base packages and checked for completeness.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    using namespace vd::speech::KokoroAneV3Assets;
    vd::fuzz::prepareProcess();
    const auto text = vd::fuzz::asText(data, size);
    Manifest manifest;
    manifest.base.directory = "ANE";
    manifest.base.models = originalBaseModels();
    try {
        const auto page = vd::json::parse(text).get<std::vector<TreeFile>>();
        const auto files = baseFiles(manifest, page);
        for (const auto& f : files) {
            validatePath(f.path);
            (void)matches(std::string_view(), f);
        }
        // The index written back reads as the same files.
        if (nlohmann::json(files).get<std::vector<TreeFile>>() != files) vd::fuzz::fail("index does not round-trip");
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "listing error");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "listing JSON error");
    } catch (const nlohmann::json::type_error&) {
        // A page that is not a list at all: the harness asked the JSON
        // library itself for a list.
    }
    return 0;
}

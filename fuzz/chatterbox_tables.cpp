// A Chatterbox tables or voice file (safetensors), every tensor read as a
// table and as integers, then the whole file as tables and as a voice.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

// Runs one input through the safetensors reader from memory, tensor by tensor, then through the
// table and voice loaders from a copy on disk. Each stage runs inside check, which takes the two
// expected error types as a normal outcome and lets any other exception escape. A refusal in one
// stage therefore leaves the next to run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string bytes(vd::fuzz::asText(data, size));
    const auto check = [](const auto& work) {
        try {
            work();
        } catch (const vd::speech::ChatterboxError& e) {
            vd::fuzz::checkMessage(e.what(), "a tables error");
        } catch (const vd::ml::SafetensorsError& e) {
            vd::fuzz::checkMessage(e.what(), "a safetensors error");
        }
    };
    check([&] {
        const vd::speech::SafetensorsFile file(bytes, "tables.safetensors");
        for (const auto& item : file.entries()) {
            const std::string& name = item.first;
            const auto& entry = item.second;
            // Offsets count from dataStart: with data starting at 100, an entry ending at 24 needs
            // a file of at least 124 bytes.
            if (entry.begin < 0 || entry.end < entry.begin ||
                file.dataStart() + entry.end > static_cast<std::int64_t>(bytes.size())) {
                vd::fuzz::fail("a tensor outside the file");
            }
            // A nested check per read, so a tensor refused as a table is still read as integers
            // and the loop goes on.
            check([&] {
                const auto table = file.table(name);
                if (static_cast<std::int64_t>(table.values.size()) != table.rows * table.cols)
                    vd::fuzz::fail("a table whose values do not fill it");
            });
            check([&] { file.int32Values(name); });
        }
    });
    const auto folder = vd::fuzz::freshFolder("chatterbox");
    vd::fuzz::writeFile(folder / "t.safetensors", bytes);
    check([&] {
        const auto tables = vd::speech::ChatterboxTables::load(folder / "t.safetensors");
        const auto dadez = vd::speech::ChatterboxTables::loadDadez(folder / "t.safetensors");
        vd::speech::ChatterboxTables::validate(tables, dadez);
    });
    // Loads the voice again because the stage above may have thrown before or after its own load.
    check([&] {
        const auto dadez = vd::speech::ChatterboxTables::loadDadez(folder / "t.safetensors");
        const auto nano = vd::speech::ChatterboxTables::loadNano(folder / "t.safetensors");
        vd::speech::ChatterboxTables::validateNano(
            nano, dadez,
            vd::speech::ChatterboxNanoConstants::geometry(vd::speech::ChatterboxNanoOutputCapacity::standard));
    });
    return 0;
}

// A meeting's recorded track as the program finds it after a crash or in a
// stored meeting: its header is repaired to agree with the file's size (at
// the next start), then the track is read as 16 kHz mono samples for the
// final pass.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "fuzz/support/FuzzSupport.hpp"
#include "platform/media/AudioFile.hpp"

namespace {

namespace fs = std::filesystem;
using vd::app::WavWriter;
using vd::fuzz::fail;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string original(vd::fuzz::asText(data, size));
    const fs::path track = vd::fuzz::freshFolder("track") / "mic_0.wav";
    vd::fuzz::writeFile(track, original);

    // The repair touches only the two size fields and a trailing odd byte,
    // and a repaired track needs no second one.
    const bool repaired = WavWriter::repairHeader(track);
    const std::string after = readAll(track);
    if (!repaired && after != original) fail("a track was changed though no repair was reported");
    if (repaired) {
        if (after.size() != original.size() && after.size() + 1 != original.size())
            fail("a repair cut more than a half sample");
        for (std::size_t i = 0; i < after.size(); ++i) {
            const bool sizeField = (i >= 4 && i < 8) || (i >= 40 && i < 44);
            if (!sizeField && after[i] != original[i]) fail("a repair changed more than the sizes");
        }
        const std::uint64_t payload = after.size() - WavWriter::headerSize;
        if (payload % 2 != 0 || get32(after, 40) != payload || get32(after, 4) != payload + 36)
            fail("a repaired header disagrees with the file's size");
        if (WavWriter::repairHeader(track)) fail("a repaired track was repaired again");
    }

    try {
        const auto samples = vd::app::FinalizeEngine::samples(track);
        (void)samples;
    } catch (const vd::media::MediaError& e) {
        vd::fuzz::checkMessage(e.what(), "a media error");
    } catch (const vd::app::FinalizeEngineError& e) {
        vd::fuzz::checkMessage(e.what(), "a track error");
    }
    return 0;
}

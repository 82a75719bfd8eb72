// Audio files the user hands the program (meeting imports, the long-form
// test, Whisper's file transcription): the bytes are opened as a file of any
// format the media layer knows and converted to 16 kHz mono as every
// recogniser takes it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/media/AudioFile.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    vd::speech::AppLogger::setMirrorsToConsole(false);

    std::size_t offset = 0;
    auto source = [&](std::uint8_t* buffer, std::size_t room) -> long {
        const std::size_t n = std::min(room, size - offset);
        if (n > 0) std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<long>(n);
    };
    try {
        auto file = vd::media::AudioFile::openForReading(source, "fuzz input");
        const auto& format = file.processingFormat();
        if (!(format.sampleRate() > 0) || format.channelCount() <= 0)
            vd::fuzz::fail("an opened file has no audio format");
        const vd::speech::AudioConverter converter;
        (void)converter.resampleAudioFile(file);
    } catch (const vd::media::MediaError& e) {
        vd::fuzz::checkMessage(e.what(), "a media error");
    } catch (const vd::speech::AudioConverterError& e) {
        vd::fuzz::checkMessage(e.what(), "a conversion error");
    }
    return 0;
}

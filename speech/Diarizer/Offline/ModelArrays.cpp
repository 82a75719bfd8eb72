/*
 * Copies a model array into a plain float vector, sends profiling lines to standard error and
 * turns seconds into millisecond text.
 */
#include "speech/Diarizer/Offline/ModelArrays.hpp"
#include "platform/text/CFormat.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace vd::speech::offline {

std::vector<float> readFloats(const vd::ml::MultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    if (array.dataType() == vd::ml::DataType::float32 && array.isContiguous()) {
        // An empty array skips the copy, since memcpy must not be given a null pointer even for
        // zero bytes.
        if (count > 0) std::memcpy(values.data(), array.data(), count * sizeof(float));
        return values;
    }
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.get(static_cast<std::int64_t>(i)));
    return values;
}

void emitProfileLog(std::string_view line, const AppLogger& logger) {
    std::string text = "[Profiling] ";
    text.append(line);
    text.push_back('\n');
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        // A signal that interrupts the call before anything was written leaves the position alone,
        // so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
            return;
        }
        // A write may take only part of the text; the next pass goes on from the first byte not
        // yet taken.
        written += static_cast<std::size_t>(n);
    }
}

std::string formatMilliseconds(double seconds, const char* format) {
    // With "%.2f", 0.0123 seconds gives "12.30".
    return vd::text::formatC(format, seconds * 1000.0);
}

}  // namespace vd::speech::offline

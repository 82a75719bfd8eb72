/*
 * Opens the codec module on the first call and hands out the one Codecs object it returns. The
 * outcome is kept: a failed load is not tried again, and later calls throw with the same
 * `problem`.
 */
#include <mutex>

#include "platform/media/Codecs.hpp"
#include "platform/sys/ProgramModule.hpp"

#ifndef VD_MEDIA_CODECS_BUILD_PATH
#define VD_MEDIA_CODECS_BUILD_PATH nullptr
#endif

namespace vd::media::detail {

Codecs& codecs(const std::string& subject) {
    static std::once_flag once;
    static Codecs* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<CodecsEntry>(
            vd::sys::openProgramModule(kCodecsModuleName, VD_MEDIA_CODECS_BUILD_PATH, kCodecsEntryName, problem));
        // The entry answers null when its interface version differs, so mismatched virtual tables
        // are never called.
        if (entry) loaded = entry(kCodecsInterfaceVersion);
        if (entry && !loaded) problem = std::string(kCodecsModuleName) + " is not a codec module of this build";
    });
    if (!loaded) {
        throw MediaError(MediaError::Code::unsupportedFormat,
                         "“" + subject + "” cannot be handled: the media codecs could not be loaded (" + problem + ")");
    }
    return *loaded;
}

}  // namespace vd::media::detail

#include "speech/Shared/Download/DownloadLog.hpp"

namespace vd::speech {

const AppLogger& downloadLogger() {
    static const AppLogger* log = new AppLogger("DownloadUtils");  // lives for the whole process
    return *log;
}

}  // namespace vd::speech

// Images any program puts on the clipboard, and files in the screenshot
// folders, as the screenshot watcher reads their EXIF block (a PNG's eXIf
// chunk or a JPEG's APP1 segment, then the TIFF tables it points into) for
// the user comment "Screenshot".

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/ScreenshotMarkup/core/ScreenshotWatcher.hpp"
#include "fuzz/support/FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string bytes(vd::fuzz::asText(data, size));
    // The comment is read from the data itself, never from beyond it.
    if (vd::app::shots::ScreenshotSignature::isScreenshot(bytes) && bytes.find("Screenshot") == std::string::npos)
        vd::fuzz::fail("an image without the comment's bytes was taken for a screenshot");
    return 0;
}

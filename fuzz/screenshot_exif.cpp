// Images any program puts on the clipboard, and files in the screenshot
// folders, as the screenshot watcher reads their EXIF block (a PNG's eXIf
// chunk or a JPEG's APP1 segment, then the TIFF tables it points into) for
// the user comment "Screenshot", and their resolution (a PNG's pHYs chunk)
// for the shot's size in points.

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
    const auto shot = vd::app::shots::ScreenshotSignature::screenshotFrom(bytes, std::nullopt, vd::app::shots::Clock::now());
    if (shot && !(shot->pointSize.width > 0 && shot->pointSize.height > 0 &&
                  shot->pointSize.width <= shot->image.width() * 72.0 && shot->pointSize.height <= shot->image.height() * 72.0))
        vd::fuzz::fail("a decoded image was given a size in points no resolution can give");
    return 0;
}

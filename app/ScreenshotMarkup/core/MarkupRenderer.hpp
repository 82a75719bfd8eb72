#pragma once

// Turns a screenshot and its markups into pixels: the finished image (what
// goes on the clipboard, into the library and into saved files) and the
// drawing of one markup into any painter whose user space is image points,
// which the editor's canvas uses so that the editor and the exported image
// look the same. Also the clipboard write of a finished image.

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ScreenshotMarkup/core/Markup.hpp"

class QObject;

class QColor;
class QFont;
class QPainter;
class QPainterPath;

namespace vd::app::shots {

// A rendered image and the size in points it stands for.
struct RenderedImage {
    QImage pixels;
    Size pointSize;
};

// The longest side of a library tile's picture, in pixels.
inline constexpr int kShotPreviewSide = 640;

// A finished image with the forms the clipboard takes, encoded already, and
// its tile's picture and the digest the program knows its own copies by.
// A huge shot takes seconds to encode and a tenth of a second to shrink or
// hash, so this is made off the UI thread and only handed out on it.
// Encoded bytes shared by the clipboard's write and the library's, and let
// go of by whichever is last.
using SharedBytes = std::shared_ptr<const std::string>;

struct PreparedImage {
    RenderedImage rendered;
    SharedBytes png;
    SharedBytes tiff;                 // null where the TIFF writer is not installed
    QImage preview;                   // RENDERED fit within kShotPreviewSide; null where not made
    std::string pngDigest;            // SHA-256 of PNG in hex; empty where not made
};

struct MarkupRenderer {
    // The shot (BASE covering POINT_SIZE) with MARKUPS drawn in order, cut
    // to CROP (image points); nothing when the size is not positive, the
    // crop lies outside the image or the bitmap cannot be made.
    static std::optional<RenderedImage> render(const QImage& base, Size pointSize, const std::vector<Markup>& markups,
                                               const std::optional<Rect>& crop);
    // The same rendering with its PNG and TIFF; nothing where render() gives
    // nothing or the PNG cannot be made. Callable from any thread.
    static std::optional<PreparedImage> prepare(const QImage& base, Size pointSize,
                                                const std::vector<Markup>& markups, const std::optional<Rect>& crop);
    // Draws one markup; the painter's user space is image points, y down.
    // BASE and POINT_SIZE serve the pixelation of redactions.
    static void draw(const Markup& markup, const QImage& base, Size pointSize, QPainter& painter);

    // The closed outline of an arrow; empty for one of 0.5 points or less.
    static QPainterPath arrowPath(Point from, Point to, double lineWidth);
    // The open path of a pen stroke, smoothed through the midpoints.
    static QPainterPath smoothPath(const std::vector<Point>& points);
    // The box of a note (also its bounds): the text (a space when empty)
    // measured in the note font, plus 8 × 4 points of padding, all SCALE
    // times the weight's (Markup::scale).
    static Rect noteRect(Point origin, const std::string& text, MarkupWeight weight, double scale = 1);
    static QFont noteFont(MarkupWeight weight);
    static QFont noteFont(double pixelSize);
    // The contrasting outline drawn under a note's text.
    static QColor noteHaloColor(MarkupColor color);
    // Pixelates RECT (standardized) of the bare BASE into the painter.
    static void drawPixelated(const QImage& base, Size pointSize, const Rect& rect, QPainter& painter);
    // Columns and rows of a redaction's blocks: about 12 points square.
    static std::pair<int, int> pixelCells(const Rect& rect);
};

QColor colorOf(MarkupColor color);

// IMAGE scaled to fit within BOUND (device pixels), keeping its aspect ratio;
// IMAGE itself when it fits already. A huge shot is first halved, averaging,
// to within twice the bound, so the smooth pass costs what a small image's
// does and the result reads as the shot does (no moiré of fine detail).
QImage fitImage(const QImage& image, QSize bound);

// PNG bytes of IMAGE (no text chunks); nothing when encoding fails.
std::optional<std::string> encodePng(const QImage& image);

// The clipboard as the screenshot tool sees it: a counter that changes with
// every new owner of the contents, and one image item written in two forms.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual std::int64_t changeCount() const = 0;
    // Replaces the contents with one image item; TIFF may be absent. False
    // when the clipboard could not be taken.
    virtual bool writeImage(const std::string& png, const std::optional<std::string>& tiff) = 0;
    enum class WriteOutcome {
        written,
        refused,     // the clipboard could not be taken
        superseded,  // a later write came first: this one is not made
    };
    // The same for DONE, on the UI thread while CONTEXT lives, with bytes
    // made already (TIFF may be null). Where the clipboard is the desktop's,
    // the bytes are handed over off the UI thread (a huge shot's are
    // hundreds of megabytes); writes land in the order they were asked for.
    // Here it is done at once.
    virtual void writeImageLater(QObject* context, SharedBytes png, SharedBytes tiff,
                                 std::function<void(WriteOutcome)> done) {
        (void)context;
        const bool took = png && writeImage(*png, tiff ? std::optional<std::string>(*tiff) : std::nullopt);
        done(took ? WriteOutcome::written : WriteOutcome::refused);
    }
    // The PNG form of what is on the clipboard now, if it has one.
    virtual std::optional<std::string> readPng() const { return std::nullopt; }
    struct PngRead {
        std::optional<std::string> png;
        std::string error;  // why the read was given up; empty when it was not
    };
    // The same for DONE, on the UI thread while CONTEXT lives. Where the
    // clipboard is another program's, the read runs off the UI thread and
    // is bounded in time and size (an error says which bound it met); here
    // it is done at once.
    virtual void readPngLater(QObject* context, std::function<void(PngRead)> done) {
        (void)context;
        done({readPng(), {}});
    }
    // Calls HANDLER on the UI thread after the clipboard changed, while
    // CONTEXT lives; false when changes cannot be told that way (the
    // caller then reads changeCount() from time to time).
    virtual bool observeChanges(QObject* /*context*/, std::function<void()> /*handler*/) { return false; }
};

struct ScreenshotClipboard {
    // Puts IMAGE on the clipboard as PNG (and TIFF where the TIFF writer is
    // installed); the PNG bytes written, or nothing, leaving the clipboard
    // as it was, when encoding or writing fails.
    static std::optional<std::string> write(const RenderedImage& image, Pasteboard& pasteboard);
    // The same with IMAGE's PNG made already.
    static bool write(const RenderedImage& image, const std::string& png, Pasteboard& pasteboard);
    // The same with every form made already: nothing is encoded here.
    static bool write(const PreparedImage& image, Pasteboard& pasteboard);
    // The TIFF form of IMAGE; none where the TIFF writer is not installed.
    static std::optional<std::string> tiffOf(const QImage& image);
};

}  // namespace vd::app::shots

/*
 * Downloads a picture into memory, decodes it with Qt and can re-encode it as a square Base64 PNG.
 * The body arrives through stream callbacks, so a refused status or an oversized body can stop the
 * transfer early. A network error, a refusal or undecodable data becomes a null QImage, which
 * pngBase64 in turn maps to nullopt.
 */
#include "app/core/RemoteImage.hpp"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <mutex>

namespace vd::app {

namespace {

// Pictures come in one after another: a list of projects asks for its
// avatars in turn, and two lists at once wait for each other.
std::mutex& fetchTurn() {
    static std::mutex turn;
    return turn;
}

bool webAddress(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

RemoteImage::RemoteImage(vd::net::HttpClient http) : http_(std::move(http)) {}

QImage RemoteImage::fetch(const std::string& url, const vd::net::CancelToken& cancel) const {
    if (!webAddress(url)) return {};
    // Held until return, so decoding happens within the turn as well.
    std::lock_guard turn(fetchTurn());
    vd::net::HttpRequest request;
    request.url = url;
    request.totalTimeoutSeconds = 30;
    std::string body;
    bool tooBig = false;
    try {
        vd::net::StreamCallbacks callbacks;
        callbacks.onResponse = [](const vd::net::HttpResponse& head) {
            return head.status >= 200 && head.status <= 299 ? vd::net::Disposition::allow
                                                            : vd::net::Disposition::cancel;
        };
        callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
            // Tested before appending, so body never exceeds the limit: with 5,242,000 bytes held,
            // 880 more just fit and 881 are refused.
            if (body.size() + size > kMaxBytes) {
                tooBig = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(data), size);
            return true;
        };
        const auto head = http_.stream(request, callbacks, cancel);
        if (head.status < 200 || head.status > 299) return {};
    } catch (const vd::net::NetError&) {
        return {};
    }
    // Without this, the part received so far could be decoded as a truncated picture.
    if (tooBig) return {};
    // fromRawData borrows the bytes of body, which must therefore outlive the decoding.
    return QImage::fromData(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()))).copy();
}

std::optional<std::string> RemoteImage::fetchPngBase64(const std::string& url, int side) const {
    return pngBase64(fetch(url), side);
}

QImage RemoteImage::coverSquare(const QImage& image, int side) {
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    // The larger ratio covers both sides: 200×100 into 50 gives max(0.25, 0.5) = 0.5, so target is
    // 100×50 at x = -25 and 25 pixels fall off left and right.
    const double scale = std::max(double(side) / image.width(), double(side) / image.height());
    const QRectF target((side - image.width() * scale) / 2, (side - image.height() * scale) / 2, image.width() * scale,
                        image.height() * scale);
    QPainter painter(&square);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    return square;
}

std::optional<std::string> RemoteImage::pngBase64(const QImage& image, int side) {
    // Also keeps zero dimensions out of the divisions in coverSquare, which does not check them
    // itself.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || side <= 0) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!coverSquare(image, side).save(&buffer, "PNG")) return std::nullopt;
    return png.toBase64().toStdString();
}

}  // namespace vd::app

#pragma once

// Pictures fetched from a web address (project avatars, profile pictures):
// http and https only, one fetch at a time per program however many ask,
// bodies of at most a few megabytes. Fetches block: call them off the UI
// thread. The encoding helpers are pure.

class QImage;

#include <cstddef>
#include <optional>
#include <string>

#include "platform/net/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"

namespace vd::app {

class RemoteImage {
public:
    static constexpr std::size_t kMaxBytes = 5 * 1024 * 1024;

    explicit RemoteImage(vd::net::HttpClient http = vd::net::HttpClient());

    // The picture at URL; a null image for another scheme, a failed or
    // refused fetch, a body over kMaxBytes or one that is no picture.
    QImage fetch(const std::string& url, const vd::net::CancelToken& cancel = vd::net::CancelToken()) const;
    // The picture at URL as a SIDE × SIDE PNG in Base64 (see pngBase64).
    std::optional<std::string> fetchPngBase64(const std::string& url, int side) const;

    // IMAGE scaled to cover a SIDE × SIDE square, centred, the overhang cut
    // off, as PNG in standard Base64 without line breaks; none for an empty
    // image.
    static std::optional<std::string> pngBase64(const QImage& image, int side);
    // IMAGE drawn into the square as pngBase64 does it.
    static QImage coverSquare(const QImage& image, int side);

private:
    vd::net::HttpClient http_;
};

}  // namespace vd::app

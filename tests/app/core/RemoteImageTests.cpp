/*
 * Checks the cropping of a picture to a square base64 PNG, and which addresses yield a picture at
 * all. One image of three colour bands serves both tests: the crop is judged by which colours
 * survive, the fetch by the size that comes back. The fetch test plays its replies from a local
 * scripted server, whose request count shows which addresses went out over HTTP.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/core/RemoteImage.hpp"
#include "tests/support/HttpTestServer.hpp"

namespace vd::app {
namespace {

std::string pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// 200 × 100: the left quarter red, the middle green, the right quarter blue.
QImage banded() {
    QImage image(200, 100, QImage::Format_ARGB32);
    for (int x = 0; x < 200; ++x) {
        const QRgb colour = x < 50 ? qRgb(255, 0, 0) : x < 150 ? qRgb(0, 255, 0) : qRgb(0, 0, 255);
        for (int y = 0; y < 100; ++y) image.setPixel(x, y, colour);
    }
    return image;
}

TEST(RemoteImageTest, AWidePictureCoversTheSquareCentredWithItsSidesCutOff) {
    // Scaled by 0.64 to 128 × 64 and placed at x = −32: the outer 32 points
    // of each side (the red and blue bands) fall outside.
    const auto encoded = RemoteImage::pngBase64(banded(), 64);
    ASSERT_TRUE(encoded);
    const QImage square = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(*encoded)), "PNG");
    ASSERT_EQ(square.size(), QSize(64, 64));
    for (int x : {0, 32, 63}) EXPECT_EQ(qGreen(square.pixel(x, 32)), 255) << x;
    // Square x = 0 maps to source x = 32 / 0.64 = 50, the very edge between red and green, so a
    // little red may blend in.
    EXPECT_LT(qRed(square.pixel(0, 32)), 40);
    EXPECT_FALSE(RemoteImage::pngBase64(QImage(), 64));
}

TEST(RemoteImageTest, FetchesPicturesOverTheWebOnly) {
    vd::test::HttpTestServer server;
    server.on("GET", "/a.png", vd::test::ScriptedResponse{200, {{"Content-Type", "image/png"}}, pngOf(banded())});
    // The body is a good picture, so only the 404 status can cause the refusal.
    server.on("GET", "/missing.png", vd::test::ScriptedResponse{404, {}, pngOf(banded())});
    server.on("GET", "/text", vd::test::ScriptedResponse{200, {}, "not a picture"});
    server.on("GET", "/huge.png", vd::test::ScriptedResponse{200, {}, std::string(RemoteImage::kMaxBytes + 1, 'x')});
    RemoteImage images;
    EXPECT_EQ(images.fetch(server.baseUrl() + "/a.png").size(), QSize(200, 100));
    const struct {
        std::string url;
    } refused[] = {{server.baseUrl() + "/missing.png"},
                   {server.baseUrl() + "/text"},
                   {server.baseUrl() + "/huge.png"},
                   {"file:///etc/hostname"},
                   {"ftp://127.0.0.1/a.png"}};
    for (const auto& c : refused) EXPECT_TRUE(images.fetch(c.url).isNull()) << c.url;
    // One good and three refused HTTP addresses make four; the file and ftp ones must not reach
    // the server.
    EXPECT_EQ(server.requestCount(), 4u);
    EXPECT_TRUE(images.fetchPngBase64(server.baseUrl() + "/a.png", 64));
}

}  // namespace
}  // namespace vd::app

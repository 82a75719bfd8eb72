// The watcher of the desktop's screenshots: the EXIF test, the point size
// from the DPI, the clipboard road with its bookkeeping, and new files in
// the watched folders.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QTimer>
#include <QTest>

#include <fstream>

#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotWatcher.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::shots {
namespace {

namespace fs = std::filesystem;

using test::be32;
using test::crc32;
using test::png;

class BoardWithPng : public Pasteboard {
public:
    std::int64_t changeCount() const override { return count; }
    bool writeImage(const std::string& p, const std::optional<std::string>&) override {
        put(p);
        return true;
    }
    std::optional<std::string> readPng() const override { return content; }
    void put(std::string bytes) {
        content = std::move(bytes);
        ++count;
    }
    std::int64_t count = 0;
    std::optional<std::string> content;
};

TEST(ScreenshotSignature, ReadsTheCommentAndTheResolution) {
    EXPECT_TRUE(ScreenshotSignature::isScreenshot(png(4, 4, "Screenshot")));
    EXPECT_FALSE(ScreenshotSignature::isScreenshot(png(4, 4, "screenshot")));
    EXPECT_FALSE(ScreenshotSignature::isScreenshot(png(4, 4, std::nullopt)));
    EXPECT_FALSE(ScreenshotSignature::isScreenshot("not an image"));
    const auto retina =
        ScreenshotSignature::screenshotFrom(png(288, 180, "Screenshot", 144), std::nullopt, Clock::now());
    ASSERT_TRUE(retina);
    EXPECT_EQ(retina->pointSize, (Size{144, 90}));
    EXPECT_EQ(ScreenshotSignature::screenshotFrom(png(30, 20, std::nullopt), std::nullopt, Clock::now())->pointSize,
              (Size{30, 20}));
    EXPECT_FALSE(ScreenshotSignature::screenshotFrom("\x89PNG\r\n\x1a\n junk", std::nullopt, Clock::now()));
}

// A PNG states its resolution in its pHYs chunk only when the chunk counts
// per metre; one that gives just the pixels' aspect ratio (as ffmpeg and
// other tools write it), or none at all, is at 72 DPI: its point size is
// its pixel size, not three quarters of it.
TEST(ScreenshotSignature, TakesThePointSizeOnlyFromAStatedResolution) {
    const std::string qtPng = png(60, 40, std::nullopt, 144);
    const std::size_t phys = qtPng.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    const auto chunk = [](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    // The file with its pHYs chunk (length, type, 9 bytes, CRC) replaced.
    const auto withPhys = [&](const std::string& replacement) {
        std::string bytes = qtPng;
        bytes.replace(phys - 4, 4 + 4 + 9 + 4, replacement);
        return bytes;
    };
    const std::string aspectOnly = be32(1) + be32(1) + std::string(1, '\0');
    const struct {
        const char* name;
        std::string bytes;
        Size points;
    } cases[] = {
        {"per metre, 144 DPI", qtPng, {30, 20}},
        {"per metre, 96 DPI as unscaled Qt programs write", png(60, 40, std::nullopt, 96), {60, 40}},
        {"aspect ratio only", withPhys(chunk("pHYs", aspectOnly)), {60, 40}},
        {"no pHYs, the word in a comment", withPhys(chunk("tEXt", std::string("Comment\0pHYs", 12))), {60, 40}},
    };
    for (const auto& c : cases) {
        const auto shot = ScreenshotSignature::screenshotFrom(c.bytes, std::nullopt, Clock::now());
        ASSERT_TRUE(shot) << c.name;
        EXPECT_EQ(shot->image.width(), 60) << c.name;
        EXPECT_EQ(shot->pointSize, c.points) << c.name;
    }
}

// Any program may put an image on the clipboard, and its EXIF block says
// where its tables lie: offsets at the very end of the 32-bit range must be
// refused, not wrapped round into a read far outside the data.
TEST(ScreenshotSignature, RefusesExifTablesOutsideTheData) {
    const auto withExif = [](const std::string& tiff) {
        std::string bytes = *encodePng(test::solidImage(4, 4, Qt::red));
        const std::string chunk = "eXIf" + tiff;
        bytes.insert(33, be32(static_cast<std::uint32_t>(tiff.size())) + chunk + be32(crc32(chunk)));
        return bytes;
    };
    const std::string header("MM\0*", 4);
    for (std::uint32_t offset : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        // The first table far away, then an Exif table pointer far away.
        EXPECT_FALSE(ScreenshotSignature::isScreenshot(withExif(header + be32(offset) + std::string(8, '\0'))));
        const std::string pointer =
            header + be32(8) + std::string("\0\1", 2) + std::string("\x87\x69\0\4", 4) + be32(1) + be32(offset);
        EXPECT_FALSE(ScreenshotSignature::isScreenshot(withExif(pointer + be32(0))));
    }
}

TEST(ScreenshotWatcher, TakesMarkedClipboardImagesOnceAndNeverItsOwn) {
    BoardWithPng board;
    board.put(png(8, 8, "Screenshot", 72, Qt::green));  // there before the start: never taken
    ScreenshotWatcher watcher(board, {});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    watcher.checkPasteboard();
    EXPECT_TRUE(taken.empty());

    board.put(png(8, 8, std::nullopt));  // an unmarked image: ignored
    watcher.checkPasteboard();
    const std::string shot = png(8, 8, "Screenshot");
    board.put(shot);
    watcher.checkPasteboard();
    VD_WAIT_EQ(taken.size(), 1u, 5000);
    EXPECT_FALSE(taken[0].sourceURL);
    board.put(shot);  // the same bytes again: seen
    watcher.checkPasteboard();
    QTest::qWait(300);
    EXPECT_EQ(taken.size(), 1u);

    // Our own write, told to the watcher, is not looked at.
    const std::string own = png(9, 9, "Screenshot");
    board.put(own);
    watcher.lastChangeCount = board.count;
    watcher.remember(ScreenshotSignature::digest(own));
    watcher.checkPasteboard();
    EXPECT_EQ(taken.size(), 1u);

    watcher.setEnabled(false);
    board.put(png(10, 10, "Screenshot"));
    QTest::qWait(600);
    EXPECT_EQ(taken.size(), 1u);
}

// A desktop tool's shot of a screen far larger than this one (or of many)
// that another program copies is megabytes to hash and hundreds of
// megabytes to decode: the window must keep answering while it is taken.
TEST(ScreenshotWatcher, AHugeClipboardShotIsTakenWhileTheUiThreadStaysFree) {
    BoardWithPng board;
    ScreenshotWatcher watcher(board, {});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    const std::string huge = png(9000, 6000, "Screenshot");

    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
    ticker.start(10);
    QTest::qWait(50);
    longestStall = 0;
    board.put(huge);
    watcher.checkPasteboard();
    VD_WAIT_EQ(taken.size(), 1u, 20000);
    QTest::qWait(50);
    ticker.stop();
    EXPECT_EQ(taken[0].pointSize, (Size{9000, 6000}));
    EXPECT_EQ(taken[0].image.size(), QSize(9000, 6000));
    EXPECT_LT(longestStall, 150) << "the UI thread hashed or decoded the clipboard's image";
}

TEST(ScreenshotWatcher, TakesNewScreenshotFilesInTheWatchedFolders) {
    const fs::path folder = vd::test::makeTempFolder("shots");
    std::ofstream(folder / "Screenshot old.png", std::ios::binary) << png(6, 6, std::nullopt);
    BoardWithPng board;
    ScreenshotWatcher watcher(board, {folder, folder / "missing"});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    std::ofstream(folder / "holiday.png", std::ios::binary) << png(6, 6, std::nullopt);
    std::ofstream(folder / "Screenshot from 2026-01-02.txt") << "text";
    const std::string bytes = png(12, 10, std::nullopt, 72, Qt::blue);
    std::ofstream(folder / "Screenshot from 2026-01-02 09-05-03.png", std::ios::binary) << bytes;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !taken.empty(); }, 5000));
    QTest::qWait(300);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].sourceURL, folder / "Screenshot from 2026-01-02 09-05-03.png");
    EXPECT_EQ(taken[0].pointSize, (Size{12, 10}));

    // The program's own save of the same bytes is remembered and skipped.
    const std::string saved = png(14, 10, std::nullopt);
    watcher.remember(ScreenshotSignature::digest(saved));
    std::ofstream(folder / "Screenshot 2026-01-02 at 09.05.03.png", std::ios::binary) << saved;
    QTest::qWait(600);
    EXPECT_EQ(taken.size(), 1u);
}

// A save into the folder that was cut short left its hidden temporary: the
// watcher's start removes it, never a live writer's, and takes neither for
// a shot.
TEST(ScreenshotWatcher, ItsStartSweepsTheTemporariesOfSavesCutShort) {
    const fs::path folder = vd::test::makeTempFolder("shots");
    const std::string leftover = ".Screenshot 2.png.tmp-" + std::to_string(test::endedProcess()) + "-5-0";
    const std::string underWay = ".Screenshot 3.png.tmp-" + std::to_string(::getpid()) + "-5-1";
    for (const auto& name : {leftover, underWay}) std::ofstream(folder / name, std::ios::binary) << png(6, 6, "Screenshot");
    BoardWithPng board;
    ScreenshotWatcher watcher(board, {folder});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    std::vector<std::string> logged;
    watcher.log = [&](const std::string& line) { logged.push_back(line); };
    watcher.setEnabled(true);
    VD_WAIT_TRUE(!fs::exists(folder / leftover), 5000);
    VD_WAIT_EQ(logged.size(), 1u, 5000);
    EXPECT_NE(logged[0].find(folder.string()), std::string::npos) << logged[0];
    EXPECT_TRUE(fs::exists(folder / underWay));
    watcher.scanFolders();
    QTest::qWait(300);
    EXPECT_TRUE(taken.empty());
}

// A fresh home has no pictures folder: the desktop's tool makes it, and
// the folder for its shots within, as it saves its first shot.
TEST(ScreenshotWatcher, TakesTheFirstShotInAFolderMadeAfterItStarted) {
    const fs::path home = vd::test::makeTempFolder("home");
    const fs::path shots = home / "Pictures" / "Screenshots";
    BoardWithPng board;
    ScreenshotWatcher watcher(board, {shots, home / "Pictures", home / "Desktop"});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    fs::create_directories(shots);
    const std::string bytes = png(12, 10, std::nullopt, 72, Qt::blue);
    std::ofstream(shots / "Screenshot from 2027-01-01 05-20-00.png", std::ios::binary) << bytes;
    VD_WAIT_EQ(taken.size(), 1u, 5000);
    EXPECT_EQ(taken[0].sourceURL, shots / "Screenshot from 2027-01-01 05-20-00.png");

    // And the next one in it too, once it is watched itself.
    std::ofstream(shots / "Screenshot from 2027-01-01 05-21-00.png", std::ios::binary)
        << png(14, 10, std::nullopt, 72, Qt::red);
    VD_WAIT_EQ(taken.size(), 2u, 5000);
    EXPECT_EQ(taken[1].sourceURL, shots / "Screenshot from 2027-01-01 05-21-00.png");
}

// A JPEG cut short decodes all the same, its missing rows grey: a tool still
// writing one must not have its half taken for the shot.
TEST(ScreenshotWatcher, WaitsForAJpegToBeWrittenWhole) {
    const fs::path folder = vd::test::makeTempFolder("shots");
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));
    const std::string bytes = encoded.toStdString();
    ASSERT_FALSE(decodeImage(bytes.substr(0, bytes.size() * 6 / 10)).isNull());  // what makes it a trap

    BoardWithPng board;
    ScreenshotWatcher watcher(board, {folder});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    const fs::path file = folder / "Screenshot_20260102_090503.jpg";
    std::ofstream out(file, std::ios::binary);
    out << bytes.substr(0, bytes.size() * 6 / 10) << std::flush;
    QTest::qWait(1200);
    EXPECT_TRUE(taken.empty());
    out << bytes.substr(bytes.size() * 6 / 10) << std::flush;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !taken.empty(); }, 5000));
    EXPECT_EQ(taken[0].image.convertToFormat(QImage::Format_RGB32),
              decodeImage(bytes).convertToFormat(QImage::Format_RGB32));
    QTest::qWait(700);
    EXPECT_EQ(taken.size(), 1u);
}

// A tool that writes a large shot slowly (a busy disk, a network folder)
// finishes long after the file appeared, and nothing in the folder changes
// while it appends: the file is looked at again until it is whole.
TEST(ScreenshotWatcher, TakesAFileWrittenInPiecesOverSevenSeconds) {
    const fs::path folder = vd::test::makeTempFolder("shots");
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
        }
    }
    const std::string bytes = *encodePng(picture);
    BoardWithPng board;
    ScreenshotWatcher watcher(board, {folder});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);

    const fs::path file = folder / "Screenshot from 2026-01-02 09-05-03.png";
    std::ofstream out(file, std::ios::binary);
    constexpr int kPieces = 8;
    const std::size_t piece = bytes.size() / kPieces + 1;
    for (int i = 0; i < kPieces; ++i) {
        out << bytes.substr(std::min(bytes.size(), i * piece), piece) << std::flush;
        if (i + 1 < kPieces) {
            QTest::qWait(1000);
            ASSERT_TRUE(taken.empty()) << "a part of the file was taken for the shot";
        }
    }
    out.close();
    VD_WAIT_TRUE(!taken.empty(), 3000);
    EXPECT_EQ(taken[0].image.convertToFormat(QImage::Format_RGB32),
              decodeImage(bytes).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(taken[0].image.pixel(159, 119), picture.pixel(159, 119));  // the last row is there
    QTest::qWait(700);
    EXPECT_EQ(taken.size(), 1u);
}

// A tool that saves under a name used before, once the old file is gone,
// has made a new shot; an image saved over a shot already seen (an image
// editor's save, through a rename) has not.
TEST(ScreenshotWatcher, TakesANewFileUnderAFreedNameButNotASaveOverOne) {
    const fs::path folder = vd::test::makeTempFolder("shots");
    BoardWithPng board;
    ScreenshotWatcher watcher(board, {folder});
    std::vector<Screenshot> taken;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    const fs::path file = folder / "Screenshot.png";
    const auto writeShot = [](const fs::path& to, QColor colour) {
        std::ofstream(to, std::ios::binary) << png(8, 6, std::nullopt, 72, colour);
    };
    writeShot(file, Qt::red);
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken.size() == 1; }, 5000));

    fs::remove(file);
    QTest::qWait(400);
    writeShot(file, Qt::green);
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken.size() == 2; }, 5000));
    EXPECT_EQ(taken[0].image.pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(taken[1].image.pixel(0, 0), QColor(Qt::green).rgb());

    writeShot(folder / ".edited.png", Qt::blue);
    fs::rename(folder / ".edited.png", file);
    QTest::qWait(900);
    EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace vd::app::shots

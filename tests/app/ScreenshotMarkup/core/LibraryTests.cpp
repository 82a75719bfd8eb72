// The library on disk: what an add writes, eviction past ten, updates with
// a crop, reopening, deleting, and the folders loading skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <QTest>

#include <nlohmann/json.hpp>

#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::shots {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::shotAt;

// The PNG of PIXELS, as the library takes it made already.
SharedBytes bytesOf(const QImage& pixels) { return std::make_shared<const std::string>(*encodePng(pixels)); }

class LibraryTest : public ::testing::Test {
protected:
    fs::path dir = vd::test::makeTempFolder("shots") / "screenshots";
};

int modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(LibraryTest, AddWritesTheShotPrivatelyAndCompactly) {
    ScreenshotLibrary library(dir);
    EXPECT_TRUE(library.list().empty());
    const Screenshot shot = shotAt(1767259800);  // 2026-01-01 09:30:00 UTC
    library.add(shot);
    library.drain();
    const fs::path folder = dir / shot.id.uuidString();
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(paths::readFile(folder / "original.png"), paths::readFile(folder / "preview.png"));
    const json meta = json::parse(paths::readFile(folder / "meta.json"));
    EXPECT_EQ(meta["takenAt"].get<double>(), 788952600.0);
    EXPECT_EQ(meta["width"].get<double>(), 30);
    EXPECT_EQ(meta["markups"], json::array());
    EXPECT_FALSE(meta.contains("crop"));
    EXPECT_EQ(paths::readFile(folder / "meta.json").find('\n'), std::string::npos);
    ASSERT_EQ(library.list().size(), 1u);
    EXPECT_EQ(library.list()[0].pointSize, (Size{30, 20}));
}

// A program killed while it saved a shot's file left the temporary in the
// shot's folder: opening the library removes it, a live writer's stays,
// and the shot still reads.
TEST_F(LibraryTest, OpeningSweepsTheTemporariesOfSavesCutShort) {
    const Screenshot shot = shotAt(1767259800);
    {
        ScreenshotLibrary library(dir);
        library.add(shot);
        library.drain();
    }
    const fs::path folder = dir / shot.id.uuidString();
    const std::string leftover = ".meta.json.tmp-" + std::to_string(test::endedProcess()) + "-5-0";
    const std::string underWay = ".preview.png.tmp-" + std::to_string(::getpid()) + "-5-1";
    for (const auto& name : {leftover, underWay}) std::ofstream(folder / name) << "{\"takenAt\":";
    ScreenshotLibrary library(dir);
    library.drain();
    EXPECT_FALSE(fs::exists(folder / leftover));
    EXPECT_TRUE(fs::exists(folder / underWay));
    ASSERT_EQ(library.list().size(), 1u);
    EXPECT_EQ(library.list()[0].id, shot.id);
}

TEST_F(LibraryTest, KeepsTheTenNewest) {
    ScreenshotLibrary library(dir);
    std::vector<Screenshot> shots;
    for (int i = 0; i < 10; ++i) {
        shots.push_back(shotAt(1000 + i));
        library.add(shots.back());
    }
    const Screenshot older = shotAt(10);
    library.add(older);  // older than all ten: written, then removed again
    const Screenshot newest = shotAt(5000);
    library.add(newest);
    library.drain();
    ASSERT_EQ(library.list().size(), 10u);
    EXPECT_EQ(library.list()[0].id, newest.id);
    EXPECT_FALSE(fs::exists(dir / older.id.uuidString()));
    EXPECT_FALSE(fs::exists(dir / shots[0].id.uuidString()));
    EXPECT_TRUE(fs::exists(dir / shots[1].id.uuidString()));

    // The same time: the later add comes first.
    const Screenshot twin = shotAt(5000);
    library.add(twin);
    EXPECT_EQ(library.list()[0].id, twin.id);
}

TEST_F(LibraryTest, UpdateRewritesPreviewAndCropAndReopens) {
    ScreenshotLibrary library(dir);
    const Screenshot shot = shotAt(100);
    library.add(shot);
    ScreenshotEditorModel editor(shot, {}, std::nullopt);
    editor.add(Markup{Uuid::random(), ArrowShape{{0, 0}, {20, 10}}, MarkupColor::red, MarkupWeight::thin});
    editor.setCrop(Rect{2, 3, 10, 8});
    library.update(editor);
    library.drain();
    const fs::path folder = dir / shot.id.uuidString();
    json meta = json::parse(paths::readFile(folder / "meta.json"));
    EXPECT_EQ(meta["width"].get<double>(), 30);
    EXPECT_EQ(meta["crop"], json::parse("[[2,3],[10,8]]"));
    EXPECT_EQ(library.list()[0].pointSize, (Size{10, 8}));
    EXPECT_EQ(library.list()[0].markupCount, 1);
    EXPECT_NE(paths::readFile(folder / "original.png"), paths::readFile(folder / "preview.png"));

    auto reopened = library.session(shot.id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->markups(), editor.markups());
    EXPECT_EQ(reopened->crop(), editor.crop());
    EXPECT_EQ(reopened->revision(), 0);
    EXPECT_EQ(reopened->shot().image.pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_FALSE(library.session(Uuid::random()));

    editor.setCrop(std::nullopt);
    library.update(editor);
    library.drain();
    meta = json::parse(paths::readFile(folder / "meta.json"));
    EXPECT_FALSE(meta.contains("crop"));
    EXPECT_EQ(library.list()[0].pointSize, (Size{30, 20}));

    // Once deleted, an update neither lists nor recreates the shot.
    library.remove(shot.id);
    library.update(editor);
    library.drain();
    EXPECT_TRUE(library.list().empty());
    EXPECT_FALSE(fs::exists(folder));
}

// A tile's picture made on the library's queue (a big shot's takes a
// while) never shows over one given since: the newest asked for wins, and
// the picture of a shot deleted meanwhile brings nothing back.
TEST_F(LibraryTest, ATilesPictureMadeLaterNeverCoversANewerOne) {
    ScreenshotLibrary library(dir);
    Screenshot shot = shotAt(100);
    shot.image = test::solidImage(3000, 2000, Qt::blue);
    shot.pointSize = {3000, 2000};
    library.add(shot);  // its picture is made on the queue
    ASSERT_EQ(library.list().size(), 1u);
    ScreenshotEditorModel editor(shot, {}, std::nullopt);
    editor.add(test::markupOf(RectangleShape{{0, 0, 10, 10}}));
    const RenderedImage rendered{test::solidImage(3000, 2000, Qt::green), shot.pointSize};
    library.update(editor, rendered, bytesOf(rendered.pixels), test::solidImage(64, 40, Qt::green));
    EXPECT_EQ(library.list()[0].preview.pixelColor(5, 5), QColor(Qt::green));
    QTest::qWait(100);
    library.drain();
    EXPECT_EQ(library.list()[0].preview.pixelColor(5, 5), QColor(Qt::green)) << "the older picture came after";

    // An update without its picture gets one made, and the one given next
    // wins over it even so.
    const RenderedImage red{test::solidImage(3000, 2000, Qt::red), shot.pointSize};
    library.update(editor, red, bytesOf(red.pixels));
    library.update(editor, rendered, bytesOf(rendered.pixels), test::solidImage(64, 40, Qt::yellow));
    library.drain();
    EXPECT_EQ(library.list()[0].preview.pixelColor(5, 5), QColor(Qt::yellow));
    library.update(editor, red, bytesOf(red.pixels));
    library.drain();
    EXPECT_EQ(library.list()[0].preview.width(), ScreenshotLibrary::kPreviewSide);
    EXPECT_EQ(library.list()[0].preview.pixelColor(5, 5), QColor(Qt::red));

    Screenshot other = shotAt(200);
    other.image = test::solidImage(3000, 2000, Qt::blue);
    library.add(other);
    library.remove(other.id);
    library.drain();
    ASSERT_EQ(library.list().size(), 1u);
    EXPECT_EQ(library.list()[0].id, shot.id);
}

TEST_F(LibraryTest, LoadingSkipsWhatItCannotReadAndLeavesIt) {
    std::vector<Screenshot> shots;
    {
        ScreenshotLibrary writer(dir);
        for (int i = 0; i < 12; ++i) {
            shots.push_back(shotAt(100 + i));
            writer.add(shots.back());
        }
    }
    // Twelve added: the two oldest were removed by eviction. Put back two
    // old valid ones by hand, plus broken folders.
    for (int i = 0; i < 2; ++i) {
        fs::copy(dir / shots[2 + i].id.uuidString(), dir / Uuid::random().uuidString());
    }
    const fs::path noMeta = dir / Uuid::random().uuidString();
    fs::create_directories(noMeta);
    const fs::path badMeta = dir / Uuid::random().uuidString();
    fs::copy(dir / shots[5].id.uuidString(), badMeta);
    std::ofstream(badMeta / "meta.json", std::ios::trunc) << R"({"takenAt":1,"width":1e300,"height":2,"markups":[]})";
    const fs::path nullCrop = dir / shots[11].id.uuidString();
    std::ofstream(nullCrop / "meta.json", std::ios::trunc)
        << R"({"takenAt":5000,"width":30,"height":20,"markups":[],"crop":null})";
    fs::create_directories(dir / "not-a-uuid");

    ScreenshotLibrary library(dir);
    library.drain();
    ASSERT_EQ(library.list().size(), 10u);
    EXPECT_EQ(library.list()[0].id, shots[11].id);
    EXPECT_EQ(library.list()[0].pointSize, (Size{30, 20}));
    library.removeAll();
    library.drain();
    EXPECT_TRUE(library.list().empty());
    EXPECT_TRUE(fs::exists(noMeta));
    EXPECT_TRUE(fs::exists(badMeta));
    EXPECT_TRUE(fs::exists(dir / "not-a-uuid"));
    EXPECT_FALSE(fs::exists(nullCrop));

    // Removing an unlisted id still removes a folder of that name.
    library.remove(*Uuid::parse(noMeta.filename().string()));
    library.drain();
    EXPECT_FALSE(fs::exists(noMeta));
}

// A pipe where a stored file belongs never answers a read: loading and
// reopening must pass it by rather than wait for it.
TEST_F(LibraryTest, APipeInAShotFolderIsSkippedWithoutWaiting) {
    Screenshot kept = shotAt(300);
    Screenshot piped = shotAt(400);
    {
        ScreenshotLibrary writer(dir);
        writer.add(kept);
        writer.add(piped);
    }
    const fs::path pipedMeta = dir / piped.id.uuidString() / "meta.json";
    const fs::path keptOriginal = dir / kept.id.uuidString() / "original.png";
    for (const fs::path& file : {pipedMeta, keptOriginal}) {
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    auto work = std::async(std::launch::async, [&] {
        ScreenshotLibrary library(dir);
        library.drain();
        std::vector<Uuid> ids;
        for (const auto& item : library.list()) ids.push_back(item.id);
        return std::make_pair(ids, library.session(kept.id) == nullptr);
    });
    const bool answered = work.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Let a reader stuck in the pipes go, so the test can end.
    while (work.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const fs::path& file : {pipedMeta, keptOriginal}) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    ASSERT_TRUE(answered) << "loading waited on a pipe";
    const auto [ids, noSession] = work.get();
    EXPECT_EQ(ids, std::vector<Uuid>{kept.id});
    EXPECT_TRUE(noSession);
}

// The stored shots are read and decoded off the UI thread: the library is
// made at once and its tiles come when read, a big shot's picture kept
// small. What the user adds or deletes in the meantime stays so.
TEST_F(LibraryTest, TheListIsReadOffTheUiThreadAndWhatChangedMeanwhileStays) {
    std::vector<Screenshot> shots;
    {
        ScreenshotLibrary writer(dir);
        for (int i = 0; i < 10; ++i) {
            shots.push_back(shotAt(100 + i));
            if (i == 0) {
                shots.back().image = test::solidImage(4000, 3000, Qt::darkGreen);
                shots.back().pointSize = {4000, 3000};
            }
            writer.add(shots.back());
        }
    }
    {
        ScreenshotLibrary library(dir);
        EXPECT_TRUE(library.list().empty()) << "read on the thread that made it";
        VD_WAIT_EQ(library.list().size(), 10u, 5000);
        EXPECT_EQ(library.list().back().id, shots[0].id);
        EXPECT_LE(library.list().back().preview.width(), ScreenshotLibrary::kPreviewSide);
    }

    ScreenshotLibrary library(dir);
    const Screenshot added = shotAt(500);
    library.add(added);
    library.remove(shots[9].id);
    library.drain();
    std::vector<Uuid> ids;
    for (const auto& item : library.list()) ids.push_back(item.id);
    std::vector<Uuid> expected{added.id};
    for (int i = 8; i >= 0; --i) expected.push_back(shots[i].id);
    EXPECT_EQ(ids, expected);
    EXPECT_FALSE(fs::exists(dir / shots[9].id.uuidString())) << "a deleted shot came back";

    // Deleting all before the list is read deletes what it would have
    // shown, also when the library goes before showing it.
    for (const bool shown : {true, false}) {
        ScreenshotLibrary another(dir);
        another.removeAll();
        another.add(shotAt(600));
        if (shown) {
            another.drain();
            ASSERT_EQ(another.list().size(), 1u);
        }
    }
    EXPECT_FALSE(fs::exists(dir / added.id.uuidString()));
    EXPECT_FALSE(fs::exists(dir / shots[0].id.uuidString()));
    ScreenshotLibrary last(dir);
    last.drain();
    EXPECT_EQ(last.list().size(), 1u) << "only the shot added after the second delete";
}

TEST(ScreenshotMeta, RefusesAbsurdRecords) {
    EXPECT_TRUE(decodeMeta(R"({"takenAt":1.5,"width":30,"height":20,"markups":[]})"));
    EXPECT_FALSE(decodeMeta(R"({"takenAt":1.5,"width":-30,"height":20,"markups":[]})"));
    EXPECT_FALSE(decodeMeta(R"({"takenAt":1e300,"width":30,"height":20,"markups":[]})"));
    EXPECT_FALSE(decodeMeta(R"({"takenAt":1,"width":30,"height":20,"markups":[],"crop":[[0,0],[1e9,1]]})"));
    EXPECT_FALSE(decodeMeta(R"({"takenAt":1,"width":30,"height":20})"));
    EXPECT_FALSE(decodeMeta(R"({"takenAt":1,"width":30,"height":20,"markups":[{"id":"x"}]})"));
}

}  // namespace
}  // namespace vd::app::shots

// The Wayland desktop's screen through the screenshot portal: the address
// and the file its answer names, taken as another program's, and the
// portal's answers as a stand-in portal on a bus of the test's own gives
// them (the real portal's pictures are tested with the screenshot tool).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/screen/PortalScreen.hpp"
#include "tests/platform/screen/StandInPortal.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/EmptyBus.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vd::screen {
namespace {

// The eight-byte PNG signature followed by plain text. Tests that get these bytes back show that
// the signature is enough and that nothing decodes the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR and the rest of a picture";

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller goes on. An existing file is replaced, which the fixture relies on to change
// the portal's answer.
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PortalScreen, FileAddressesNameLocalPathsOnly) {
    // An empty optional means the address is refused. Escapes are decoded in the accepted ones:
    // %20 becomes a space and %5F an underscore.
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases{
        {"file:///tmp/out.png", fs::path("/tmp/out.png")},
        {"file://localhost/tmp/a%20b.png", fs::path("/tmp/a b.png")},
        {"file:///home/u/Pictures/Screenshot%5F1.png", fs::path("/home/u/Pictures/Screenshot_1.png")},
        {"file://elsewhere/tmp/out.png", std::nullopt},  // another machine's
        {"http://example.com/out.png", std::nullopt},
        {"file:relative.png", std::nullopt},
        {"file://", std::nullopt},
        {"/tmp/out.png", std::nullopt},
        {"file:///tmp/out.png?x=1", std::nullopt},
        {"file:///tmp/out.png#top", std::nullopt},
        {"file:///tmp/out%2", std::nullopt},     // a cut escape
        {"file:///tmp/out%zz.png", std::nullopt},  // not hex
        {"file:///tmp/out%00.png", std::nullopt},  // a NUL in a path
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(localPathOfUri(uri), path) << uri;
}

TEST(PortalScreen, OnlyAPngFileOfThisUsersOfABoundedSizeIsRead) {
    vd::test::TempDir dir;
    const fs::path good = dir.path() / "good.png";
    write(good, kPng);
    EXPECT_EQ(readPortalPicture(good, 1 << 20), kPng);

    const fs::path text = dir.path() / "text.png";
    write(text, "not a picture at all");
    const fs::path empty = dir.path() / "empty.png";
    write(empty, "");
    const fs::path big = dir.path() / "big.png";
    // 38 bytes of kPng and 4096 more make 4134, over the 1024 allowed below. The signature is
    // right, so size is the one reason to refuse it.
    write(big, kPng + std::string(4096, 'x'));
    const fs::path fifo = dir.path() / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a read would wait for ever
    const fs::path link = dir.path() / "link.png";
    // The target is the picture that was just accepted, so a refusal here is about the link itself
    // and not what it leads to.
    fs::create_symlink(good, link);
    const fs::path folder = dir.path() / "folder.png";
    fs::create_directories(folder);
    // Each file is paired with a piece of the expected message. The error code is badPicture for
    // all of them, so the text is what tells the reasons apart.
    const std::vector<std::pair<fs::path, std::string>> refused{
        {text, "is not a PNG"},        {empty, "is not a PNG"},
        {big, "is larger than"},       {fifo, "which is not a picture file"},
        {link, "a link"},              {folder, "which is not a picture file"},
        {"/dev/zero", "which is not a picture file"},
        {dir.path() / "missing.png", "could not be opened"},
    };
    for (const auto& [file, why] : refused) {
        try {
            readPortalPicture(file, 1024);
            ADD_FAILURE() << file << " was read";
        } catch (const ScreenError& e) {
            EXPECT_EQ(e.code(), ScreenError::Code::badPicture) << file;
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
            // The message names the file.
            if (file != link) {
                EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            }
        }
    }
    // Giving a file to another user needs root, so this part runs only there.
    if (::getuid() == 0) {
        // In a shared folder, another user's file is not the desktop's picture.
        const fs::path theirs = dir.path() / "theirs.png";
        write(theirs, kPng);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_THROW(readPortalPicture(theirs, 1 << 20), ScreenError);
    }
}

TEST(PortalScreen, OnlyPicturesInTheTemporaryFolderAreTemporary) {
    // The trailing slash is deliberate: a picture directly in this folder must still be recognised
    // as temporary.
    vd::test::ScopedEnv tmp("TMPDIR", "/var/tmp/vd-shots/");
    EXPECT_TRUE(portalTemporary("/tmp/out.png"));
    EXPECT_TRUE(portalTemporary("/var/tmp/vd-shots/Screenshot.png"));
    // Only files directly in a temporary folder count. One in a subfolder of /tmp is kept, and so
    // is one in /var/tmp, the parent of the folder TMPDIR names.
    EXPECT_FALSE(portalTemporary("/tmp/keep/out.png"));
    EXPECT_FALSE(portalTemporary("/home/u/Pictures/Screenshot_20270103_104100.png"));
    EXPECT_FALSE(portalTemporary("/home/u/Pictures/Screenshots/Screenshot from 2027-01-03.png"));
    EXPECT_FALSE(portalTemporary("/var/tmp/out.png"));
}



// Runs the Python portal as a child process on a private bus and steers it through the file mode_.
// The script reads that file on each Screenshot call, adds the options it got to mode.asked, and
// creates mode.ready once it owns the portal's name. Tests call answer() first and then ask
// portal_ for a picture.
class StandInPortal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::EmptyBus::installed() || !fs::exists("/usr/bin/python3"))
            GTEST_SKIP() << "dbus-daemon or python3 is not installed";
        // The bus comes before the child, because the script connects to the session bus as it
        // starts.
        bus_.emplace();
        write(dir_.path() / "portal.py", vd::test::kStandInPortal);
        // The mode file must exist before the script can be called. Code 2, a failure, stands
        // until a test sets its own answer.
        answer("2");
        pid_ = vd::test::spawnChild({"/usr/bin/python3", (dir_.path() / "portal.py").string(), mode_.string()},
                                    vd::test::environmentWithout({}), "/dev/null", (dir_.path() / "portal.log").string());
        // Waits up to 10 seconds, 400 rounds of 25 ms, for the script to own its name. Calls made
        // earlier would find no portal.
        for (int i = 0; i < 400 && !fs::exists(mode_.string() + ".ready"); ++i) std::this_thread::sleep_for(25ms);
        if (!fs::exists(mode_.string() + ".ready")) GTEST_SKIP() << "the stand-in portal did not start (python3-gi?)";
    }
    void TearDown() override {
        // This also runs after SetUp has skipped, when pid_ may still be -1 and bus_ empty. The
        // child is stopped before its bus goes away.
        vd::test::stopChild(pid_);
        bus_.reset();
    }
    // Takes effect at the next Screenshot call without restarting the portal.
    void answer(const std::string& mode) { write(mode_, mode); }

    // The error the portal's answer ends in.
    ScreenError failure(PortalScreen::Options options = {}) {
        try {
            portal_.wholeDesktop(options);
        } catch (const ScreenError& e) {
            return e;
        }
        // Reached when no error was thrown. The failure is recorded here, and the error below only
        // gives the caller something to return.
        ADD_FAILURE() << "a picture came";
        return ScreenError(ScreenError::Code::grabFailed, "");
    }

    vd::test::TempDir dir_;
    // Built from dir_, so dir_ has to be declared before it.
    fs::path mode_ = dir_.path() / "mode";
    std::optional<vd::test::EmptyBus> bus_;
    pid_t pid_ = -1;
    PortalScreen portal_;
};

TEST_F(StandInPortal, ThePictureComesAndTheBackendsTemporaryFileGoes) {
    // The backend's temporary folder, and the user's own Pictures.
    vd::test::ScopedEnv tmp("TMPDIR", dir_.path().c_str());
    const fs::path temporary = dir_.path() / "out.png";
    write(temporary, kPng);
    answer("0 file://" + temporary.string());
    EXPECT_TRUE(portal_.available());
    EXPECT_EQ(portal_.wholeDesktop({}), kPng);
    // The file lay directly in the folder TMPDIR names, so it counted as temporary and was removed
    // once read.
    EXPECT_FALSE(fs::exists(temporary));
    // Nothing is asked of the user: no dialog to pick in.
    EXPECT_EQ(readAll(mode_.string() + ".asked"), "interactive=False\n");

    const fs::path kept = dir_.path() / "Pictures" / "Screenshot_20270103_104100.png";
    fs::create_directories(kept.parent_path());
    write(kept, kPng + "2");
    answer("0 file://" + kept.string());
    // The extra "2" tells this picture from the first, so an old result handed out again would
    // fail here.
    EXPECT_EQ(portal_.wholeDesktop({}), kPng + "2");
    // Pictures is a subfolder of the temporary folder, so this file does not count as temporary
    // and must survive unchanged.
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(readAll(kept), kPng + "2");
}

TEST_F(StandInPortal, EveryAnswerButAPictureIsAnError) {
    vd::test::ScopedEnv tmp("TMPDIR", dir_.path().c_str());
    const fs::path fifo = dir_.path() / "fifo.png";
    // With no writer on the pipe, a plain blocking open for reading would hang the test rather
    // than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path text = dir_.path() / "notes.txt";
    write(text, "dear diary");
    // Each row holds the portal's answer, the expected code and a piece of the message. For a
    // refused address or pipe the message must name what the portal gave, so the user can find it.
    const std::vector<std::tuple<std::string, ScreenError::Code, std::string>> cases{
        {"1", ScreenError::Code::cancelled, "cancelled"},
        {"2", ScreenError::Code::grabFailed, "could not take the screenshot"},
        {"0", ScreenError::Code::badPicture, "without a picture"},
        {"0 https://example.com/shot.png", ScreenError::Code::badPicture, "https://example.com/shot.png"},
        {"0 file://" + fifo.string(), ScreenError::Code::badPicture, fifo.string()},
        {"0 file://" + text.string(), ScreenError::Code::badPicture, "is not a PNG"},
    };
    for (const auto& [mode, code, why] : cases) {
        answer(mode);
        const ScreenError e = failure();
        EXPECT_EQ(e.code(), code) << mode;
        EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << mode << ": " << e.what();
    }
    // A file that is not a picture is not the portal's to remove.
    EXPECT_TRUE(fs::exists(text));
}

TEST_F(StandInPortal, APortalThatNeverAnswersIsGivenUpOn) {
    answer("silent");
    // The first option limits the wait for the picture, here to 300 ms; the second is the largest
    // size accepted.
    const ScreenError e = failure({std::chrono::milliseconds(300), 1 << 20});
    EXPECT_EQ(e.code(), ScreenError::Code::timedOut);
    EXPECT_NE(std::string(e.what()).find("no answer"), std::string::npos) << e.what();
    // The next call is answered as if nothing had happened.
    const fs::path picture = dir_.path() / "Pictures.png";
    write(picture, kPng);
    answer("0 file://" + picture.string());
    EXPECT_EQ(portal_.wholeDesktop({}), kPng);
}

TEST_F(StandInPortal, APortalStillStartingIsNotCalledMissing) {
    answer("starting");
    // In this mode the script sleeps two seconds when its version is read. The third option, 300
    // ms, limits that first contact, so the call ends long before the 30 seconds allowed for the
    // picture.
    const ScreenError e = failure({std::chrono::milliseconds(30000), 1 << 20, std::chrono::milliseconds(300)});
    EXPECT_EQ(e.code(), ScreenError::Code::timedOut);
    EXPECT_NE(std::string(e.what()).find("did not answer within 300 ms; it may still be starting"), std::string::npos)
        << e.what();
    // The Print key hint is for desktops without a portal, so it must not appear while one is
    // merely slow.
    EXPECT_EQ(std::string(e.what()).find("Print key"), std::string::npos) << e.what();
    // Once it has started, the picture comes.
    const fs::path picture = dir_.path() / "Pictures.png";
    write(picture, kPng);
    answer("0 file://" + picture.string());
    // The script has one thread and may still be in its two-second sleep, so the default limits
    // must outlast what remains of it.
    EXPECT_EQ(portal_.wholeDesktop({}), kPng);
}

TEST(PortalScreen, WithoutAPortalTheDesktopsOwnToolIsTheWay) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    vd::test::EmptyBus bus;
    PortalScreen portal;
    // The bus runs but nobody owns the portal's name on it, which is what sets this case apart
    // from a slow or silent portal.
    EXPECT_FALSE(portal.available());
    try {
        portal.wholeDesktop({});
        ADD_FAILURE() << "a picture came";
    } catch (const ScreenError& e) {
        EXPECT_EQ(e.code(), ScreenError::Code::noPortal);
        EXPECT_NE(std::string(e.what()).find("Print key"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vd::screen

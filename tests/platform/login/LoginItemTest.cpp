/*
 * Switches start at login on and off and checks the desktop entry that stands for it. The file is
 * the state: enabled() has to agree with what is on disk, whether setEnabled or the test itself
 * wrote it. The temporary home is made before the item, so that the entry's path falls inside it.
 */
#include "platform/login/LoginItem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using vd::login::LoginItem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

}  // namespace

TEST(LoginItemTest, SwitchingOnWritesTheAutostartEntryAndOffRemovesIt) {
    vd::test::TempHome home;
    const LoginItem item({"/opt/vellumox/bin/vellumox-dadez"});
    const fs::path entry = home.path() / ".config/autostart/vellumox-dadez.desktop";
    EXPECT_EQ(item.file(), entry);
    EXPECT_FALSE(item.enabled());

    item.setEnabled(true);
    ASSERT_TRUE(fs::is_regular_file(entry));
    const std::string text = readAll(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The newlines on both sides make this match the whole line, so an added argument or quote
    // would fail.
    EXPECT_NE(text.find("\nExec=/opt/vellumox/bin/vellumox-dadez\n"), std::string::npos);
    EXPECT_TRUE(item.enabled());

    item.setEnabled(true);  // again: still one entry, still on
    EXPECT_TRUE(item.enabled());

    item.setEnabled(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(item.enabled());
    EXPECT_NO_THROW(item.setEnabled(false));  // nothing to remove
}

TEST(LoginItemTest, ReadsBackAnEntryASessionToolSwitchedOff) {
    vd::test::TempHome home;
    const LoginItem item({"x"});
    // The spaced "Hidden = True " case shows that blanks around key and value, and the case of the
    // value, do not matter.
    const struct {
        const char* content;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nExec=x\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=x\nHidden = True \n", false},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        // Keys of other groups say nothing about the entry.
        {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        writeAll(item.file(), c.content);
        EXPECT_EQ(item.enabled(), c.enabled) << c.content;
    }
    fs::remove(item.file());
    fs::create_directories(item.file());  // a folder of that name is no entry
    EXPECT_FALSE(item.enabled());
    // A missing entry counts as already off, but a folder in its place is an error both ways.
    EXPECT_THROW(item.setEnabled(false), vd::login::LoginItemError);
    EXPECT_THROW(item.setEnabled(true), vd::login::LoginItemError);
}

TEST(LoginItemTest, QuotesCommandsAsDesktopEntriesRequire) {
    EXPECT_EQ(LoginItem::execValue("/usr/bin/vellumox-dadez"), "/usr/bin/vellumox-dadez");
    EXPECT_EQ(LoginItem::execValue("/home/a b/dadez"), "\"/home/a b/dadez\"");
    EXPECT_EQ(LoginItem::execValue("/opt/100%/dadez"), "/opt/100%%/dadez");
    // Two layers of escaping apply: the quoted argument needs a backslash before the dollar sign,
    // and the entry's string syntax doubles that backslash, so the file holds two.
    EXPECT_EQ(LoginItem::execValue("/opt/$x/d"), "\"/opt/\\\\$x/d\"");
}

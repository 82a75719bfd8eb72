/*
 * Turns starting at login on and off by writing or deleting one desktop entry, and tells whether
 * it is on by parsing that entry again. The object keeps no on/off state: options_ only says which
 * command, name and file to use, and file() works out the path on each call. setEnabled() passes
 * the command through execValue() before writing it, and enabled() looks for the two keys that can
 * switch an existing entry off.
 */
#include "platform/login/LoginItem.hpp"

#include <fstream>
#include <system_error>

#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/text/Text.hpp"

namespace vd::login {
namespace fs = std::filesystem;

namespace {

std::string ownExecutable() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the bare name leaves it to the session to find the program on
    // its search path.
    return ec ? std::string("vellumox-dadez") : self.string();
}

// The value of KEY in the entry's main group, trimmed and in lower case;
// empty when the key is absent.
std::string mainGroupValue(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    bool mainGroup = false;
    while (std::getline(in, line)) {
        const std::string_view trimmed = vd::text::trimAsciiWhitespace(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            mainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        const auto eq = trimmed.find('=');
        if (!mainGroup || eq == std::string_view::npos) continue;
        if (vd::text::trimAsciiWhitespace(trimmed.substr(0, eq)) != key) continue;
        // The first match wins: "Hidden = TRUE" gives "true".
        return vd::text::lowerAscii(vd::text::trimAsciiWhitespace(trimmed.substr(eq + 1)));
    }
    return {};
}

}  // namespace

LoginItem::LoginItem() : LoginItem(Options{}) {}

LoginItem::LoginItem(Options options) : options_(std::move(options)) {
    if (options_.command.empty()) options_.command = ownExecutable();
}

fs::path LoginItem::file() const { return vd::paths::configHome() / "autostart" / options_.fileName; }

// An entry with neither key counts as on, since an absent key reads as empty and matches neither
// test.
bool LoginItem::enabled() const {
    std::error_code ec;
    const fs::path entry = file();
    if (!fs::is_regular_file(entry, ec)) return false;
    // Session tools switch an entry off by marking it rather than deleting it.
    return mainGroupValue(entry, "Hidden") != "true" && mainGroupValue(entry, "X-GNOME-Autostart-enabled") != "false";
}

std::string LoginItem::execValue(const std::string& command) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string escaped;
    bool quote = false;
    for (char c : command) {
        if (reserved.find(c) != std::string::npos) quote = true;
        // A dollar sign becomes \$ here and \\$ after the doubling below; a backslash ends up as
        // four. These four characters are all in the reserved list, so the unquoted return never
        // holds a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        // A percent sign would start a field code.
        if (c == '%') escaped += '%';
        escaped += c;
    }
    if (!quote) return escaped;
    // Inside quotes the backslash itself is escaped once more by the
    // general string rules of the format.
    std::string doubled;
    for (char c : escaped) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    return "\"" + doubled + "\"";
}

void LoginItem::setEnabled(bool on) const {
    const fs::path entry = file();
    std::error_code ec;
    if (!on) {
        // fs::remove would delete an empty folder, so a folder in the entry's place is refused
        // first.
        if (fs::is_directory(entry, ec)) throw LoginItemError("cannot remove " + entry.string() + ": a folder");
        // An entry that is already gone gives false without an error, which counts as success.
        if (!fs::remove(entry, ec) && ec) throw LoginItemError("cannot remove " + entry.string() + ": " + ec.message());
        return;
    }
    // A false result is a failure even when ec is clear; the message then carries no reason.
    if (!vd::paths::createDirectories(entry.parent_path(),
                                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec,
                                      ec) ||
        ec) {
        throw LoginItemError("cannot create " + entry.parent_path().string() + (ec ? ": " + ec.message() : ""));
    }
    // The file is replaced whole, so a Hidden line set by a session tool goes away and enabled()
    // is true again.
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        options_.name +
        "\n"
        "Exec=" +
        execValue(options_.command) +
        "\n"
        "Icon=vellumox-dadez\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    try {
        vd::paths::writeFileAtomically(entry, content);
    } catch (const std::exception& e) {
        throw LoginItemError("cannot write " + entry.string() + ": " + e.what());
    }
}

}  // namespace vd::login

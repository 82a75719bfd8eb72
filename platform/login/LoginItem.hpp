#pragma once

// Starting the program when the user logs in: a desktop entry in the
// user's autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart), which every freedesktop session starts at login.
// Written or removed at once; the state is read back from the folder, so a
// change the user makes elsewhere (a session settings tool) shows.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vd::login {

class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoginItem {
public:
    struct Options {
        // The command the session runs; empty: this program's own file.
        std::string command;
        // The name sessions show in their list of start-up programs.
        std::string name = "Vellumox Dadez";
        // The entry's file name in the autostart folder.
        std::string fileName = "vellumox-dadez.desktop";
    };

    LoginItem();
    explicit LoginItem(Options options);

    // Where the entry lives.
    std::filesystem::path file() const;
    // Whether the session will start the program: the entry is a regular
    // file and neither hides nor disables itself.
    bool enabled() const;
    // Writes (atomically) or removes the entry. Throws LoginItemError with
    // the reason when the folder or file cannot be changed.
    void setEnabled(bool on) const;

    // The Exec line's value for COMMAND, quoted as desktop entries require
    // when it holds spaces or reserved characters.
    static std::string execValue(const std::string& command);

private:
    Options options_;
};

}  // namespace vd::login

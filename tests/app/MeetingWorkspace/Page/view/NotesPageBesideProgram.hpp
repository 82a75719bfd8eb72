#pragma once

// The web notes page where an installed program finds it: beside the
// program, linked there from the build for as long as a test needs it.

#include <filesystem>
#include <system_error>

namespace vd::app::workspace::testing {

class NotesPageBesideProgram {
public:
    NotesPageBesideProgram()
        : link_(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "NotesEditor") {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
        if (built()) std::filesystem::create_directory_symlink(VD_NOTES_PAGE_DIR, link_);
    }
    ~NotesPageBesideProgram() {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
    NotesPageBesideProgram(const NotesPageBesideProgram&) = delete;
    NotesPageBesideProgram& operator=(const NotesPageBesideProgram&) = delete;

    static bool built() { return std::filesystem::exists(std::filesystem::path(VD_NOTES_PAGE_DIR) / "index.html"); }
    // The build left the page out (its packages could not be fetched).
    static bool leftOut() { return !built() && std::filesystem::exists(std::filesystem::path(VD_NOTES_PAGE_DIR ".unavailable")); }

private:
    std::filesystem::path link_;
};

}  // namespace vd::app::workspace::testing

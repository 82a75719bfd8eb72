#pragma once

// What the media writers share: how their output file is created.

namespace vd::media {

struct FileCreation {
    // Fail when the file exists, instead of emptying it.
    bool exclusive = false;
    // Permission bits of a new file (the umask does not widen or narrow it).
    unsigned mode = 0600;

    static FileCreation defaults() { return FileCreation(); }
};

}  // namespace vd::media

#pragma once

// Notices screenshots the desktop's own tools make, so they can be marked
// up like the program's own: image files named as those tools name them
// ("Screenshot…") that appear in the folders they save to, and images put
// on the clipboard that carry the EXIF comment "Screenshot". Each becomes a
// Screenshot handed to onCapture. The program's own clipboard images and
// saved files are remembered by digest and never taken. UI thread only.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"

namespace vd::app::shots {

struct ScreenshotSignature {
    // Whether the image's EXIF user comment is exactly "Screenshot".
    static bool isScreenshot(const std::string& bytes);
    // SHA-256 as 64 lower-case hex digits.
    static std::string digest(const std::string& bytes);
    // The shot in BYTES: its point size from the image's DPI (72 when it
    // has none; absurd values refused); nothing when it cannot be decoded.
    static std::optional<Screenshot> screenshotFrom(const std::string& bytes,
                                                    std::optional<std::filesystem::path> source,
                                                    Clock::time_point takenAt);
};

class ScreenshotWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kSeenKept = 32;

    // FOLDERS: where desktop tools save their shots (those that exist when
    // the watcher starts are watched).
    ScreenshotWatcher(Pasteboard& pasteboard, std::vector<std::filesystem::path> folders, QObject* parent = nullptr);

    // The folders desktop screenshot tools save to: the pictures folder's
    // Screenshots, the pictures folder, the desktop.
    static std::vector<std::filesystem::path> desktopFolders();

    std::function<void(const Screenshot&)> onCapture;
    // Where a clipboard image not read (hung, too large) is told.
    std::function<void(const std::string&)> log;

    // A file that is not yet a whole image is looked at again while its
    // writer goes on; one that has not changed for this long is given up.
    static constexpr std::chrono::seconds kStalledWrite{30};

    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    std::int64_t lastChangeCount = 0;
    void remember(const std::string& digest);

    // One look at the clipboard, and one at the folders (the timer's and the
    // folder watch's work; public for tests).
    void checkPasteboard();
    void scanFolders();

private:
    void start();
    void stop();
    // Watches each folder that exists, and for one that does not yet (a
    // fresh home has no pictures folder until a tool first saves there)
    // the nearest folder above it, to watch it once it appears.
    void watchFolders();
    // Off the UI thread: removes the temporaries that saves into the folders
    // left when they were cut short.
    void sweepInterruptedSaves();

    Pasteboard& pasteboard_;
    std::vector<std::filesystem::path> folders_;
    bool enabled_ = false;
    Clock::time_point startedAt_;
    std::deque<std::string> seen_;
    // The names looked at already; a name is forgotten once it is gone.
    std::set<std::filesystem::path> known_;
    QTimer poll_;
    // The pasteboard tells of its changes: no poll.
    bool toldOfChanges_ = false;
    QTimer rescan_;
    // Files found before their writer had finished, as they were then.
    struct Unfinished {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        Clock::time_point changedAt;
    };
    std::map<std::filesystem::path, Unfinished> unfinished_;
    // Reads FILE off the UI thread and takes it as a shot, or as still
    // being written (as STAT found it).
    void read(const std::filesystem::path& file, Clock::time_point created, Unfinished stat);
    std::set<std::filesystem::path> readingFiles_;  // files being read off the UI thread
    // Takes the clipboard's PNG as a shot when it is a desktop tool's, seen
    // nowhere before, hashed and decoded off the UI thread.
    void take(std::string png);
    bool reading_ = false;  // a clipboard read (or its decoding) on its way
    std::unique_ptr<QFileSystemWatcher> folderWatch_;
};

}  // namespace vd::app::shots

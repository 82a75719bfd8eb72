#pragma once

// The ten newest screenshots on disk, each with its markups, so a shot can
// be copied again or reopened in the editor after a restart. One folder per
// shot (its upper-case UUID) in the library folder holds "original.png"
// (the bare capture, written once), "preview.png" (the shot as it looks
// now) and "meta.json". The list lives on the UI thread; every file write
// and removal runs later, in order, on the library's own serial queue, and
// is atomic, so a reader that drains the queue first sees whole files.
// Nothing is logged or reported: a shot that cannot be stored or read is
// simply missing.

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <vector>

#include "app/ScreenshotMarkup/core/ScreenshotEditorModel.hpp"
#include "app/core/Observable.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/json/JsonFwd.hpp"

namespace vd::app::shots {

struct ScreenshotItem {
    Uuid id;
    Clock::time_point takenAt;
    Size pointSize;  // of what the preview shows: the crop's size when cropped
    QImage preview;  // at most kPreviewSide pixels across: a tile's picture
    int markupCount = 0;
    friend bool operator==(const ScreenshotItem&, const ScreenshotItem&) = default;
};

// The stored record of a shot (meta.json).
struct ScreenshotMeta {
    Clock::time_point takenAt;
    double width = 0;  // the full shot, in points
    double height = 0;
    std::vector<Markup> markups;
    std::optional<Rect> crop;
};
VD_JSON_RECORD(ScreenshotMeta);
// Compact JSON with "takenAt" in seconds since 2001-01-01 UTC.
std::string encodeMeta(const ScreenshotMeta& meta);
// Nothing when the text is no valid record, or holds sizes or a crop that
// no screenshot has.
std::optional<ScreenshotMeta> decodeMeta(std::string_view text);

// Decodes an image with a bound on the memory it may take.
QImage decodeImage(const std::string& bytes);

// No screenshot's image file is larger: an 8K capture's PNG stays well
// below.
constexpr std::uintmax_t kMaxShotFileBytes = 256u << 20;

// The bytes of a shot's image file, or nothing when it is no regular file
// (a pipe would never answer), is larger than any shot's, or cannot be read.
std::optional<std::string> readShotFile(const std::filesystem::path& file);

// A shot's stored files, read and decoded: what an editing session opens.
struct StoredShot {
    Screenshot shot;
    std::vector<Markup> markups;
    std::optional<Rect> crop;
};

class ScreenshotLibrary {
public:
    static constexpr std::size_t kCapacity = 10;
    // The longest side of a tile's picture kept in memory, in pixels: ten
    // shots larger than the screen are not each held whole for a tile.
    static constexpr int kPreviewSide = kShotPreviewSide;

    // Reads the list from DIRECTORY on the library's queue, off the UI
    // thread (ten huge previews take seconds to decode); the entries show
    // once read (the folder is not created).
    explicit ScreenshotLibrary(std::filesystem::path directory);
    ~ScreenshotLibrary();  // waits for the queued writes
    ScreenshotLibrary(const ScreenshotLibrary&) = delete;
    ScreenshotLibrary& operator=(const ScreenshotLibrary&) = delete;

    // The entries, newest first.
    Observable<std::vector<ScreenshotItem>>& items() { return items_; }
    const std::vector<ScreenshotItem>& list() const { return items_.value(); }

    // Set by the coordinator, called by the library view.
    std::function<void(const Uuid&)> onEdit;
    // Copies the shot again; DONE learns, on the UI thread, whether it was
    // copied (the shot is read and encoded off it first).
    std::function<void(const Uuid&, std::function<void(bool)> done)> onCopy;

    const std::filesystem::path& directory() const { return directory_; }
    // Waits until every write queued so far has run, and the list has been
    // read.
    void drain();

    // Adds SHOT; its PNG is encoded on the library's queue, or is PNG when
    // made already (the shot's bare rendering). Its tile's picture is
    // PREVIEW when made already, else it is made on the queue (a huge
    // shot's takes a tenth of a second) and shows once made.
    void add(const Screenshot& shot, SharedBytes png = nullptr, QImage preview = {});
    void update(const ScreenshotEditorModel& editor);
    // The same with the editor's rendering and its PNG made already, and its
    // tile's picture too where PREVIEW is not null (else it is made on the
    // queue). Of pictures made meanwhile, the newest asked for shows.
    void update(const ScreenshotEditorModel& editor, const RenderedImage& rendered, SharedBytes png,
                QImage preview = {});
    // A new editing session over the stored files of ID, or nothing.
    std::unique_ptr<ScreenshotEditorModel> session(const Uuid& id);
    // The stored files of ID in DIRECTORY; nothing when they are missing or
    // unreadable. Blocking (reads and decodes a file that may be huge):
    // never on the UI thread.
    static std::optional<StoredShot> stored(const std::filesystem::path& directory, const Uuid& id);
    // Runs TASK on the library's queue once the writes queued so far have
    // run; the library waits for it as it goes.
    void afterWrites(std::function<void()> task) { writes_.post(std::move(task)); }
    // A new editing session over STORED. UI thread.
    static std::unique_ptr<ScreenshotEditorModel> session(StoredShot stored);
    void remove(const Uuid& id);
    void removeAll();

private:
    static std::vector<ScreenshotItem> loadAll(const std::filesystem::path& directory);
    // Puts the entries read from disk beside those added since.
    void applyLoaded();
    std::filesystem::path folderOf(const Uuid& id) const { return directory_ / id.uuidString(); }
    // The tile's picture of ID: PREVIEW now, or one made of IMAGE on the
    // queue. Either supersedes every picture of ID asked for before.
    void setPreview(const Uuid& id, QImage preview);
    void previewLater(const Uuid& id, QImage image);
    // Shows the pictures made on the queue that nothing newer superseded.
    void applyPreviews();

    const std::filesystem::path directory_;
    Observable<std::vector<ScreenshotItem>> items_;
    // The entries read from disk, until the UI thread takes them.
    struct Loading {
        std::mutex mutex;
        std::optional<std::vector<ScreenshotItem>> items;
    };
    std::shared_ptr<Loading> loading_ = std::make_shared<Loading>();
    bool loaded_ = false;
    // Removed before the list was read: not shown when it is.
    std::set<Uuid> dropped_;
    bool droppedAll_ = false;
    // Pictures made on the queue, until the UI thread takes them; each
    // with the number it was asked for under, shown only while it is the
    // newest asked for its shot.
    struct MadePreview {
        Uuid id;
        std::uint64_t generation = 0;
        QImage preview;
    };
    struct Previews {
        std::mutex mutex;
        std::vector<MadePreview> made;
    };
    std::shared_ptr<Previews> previews_ = std::make_shared<Previews>();
    std::map<Uuid, std::uint64_t> previewAsked_;
    std::uint64_t lastGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    exec::SerialQueue writes_;
};

}  // namespace vd::app::shots

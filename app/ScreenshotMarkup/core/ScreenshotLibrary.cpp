/*
 * Keeps a capped, newest-first list of screenshots in memory and mirrors each change to disk
 * through one serial queue. The constructor queues the disk read first, so every later write,
 * removal or read on that queue runs after it. Work done on the queue comes back through
 * mutex-guarded holders that applyLoaded() and applyPreviews() empty on the UI thread, guarded by
 * a liveness flag since the library may be gone by then. Changes made before the disk list arrives
 * are remembered and merged in applyLoaded(). Records read from disk pass through decodeMeta(),
 * which turns malformed or implausible ones into nothing, so one bad folder costs one entry.
 */
#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/InterruptedWrites.hpp"

namespace vd::app::shots {

namespace fs = std::filesystem;

namespace {

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

// A shot taken at Unix time 978307260 is stored as 60; reading adds the offset back. Dates before
// 2001 come out negative and are accepted.
struct DateCodec {
    static json::Json write(const Clock::time_point& t, std::string_view) {
        return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceDateOffset;
    }
    static void read(const json::Json& j, std::string_view key, Clock::time_point& out) {
        const double seconds = json::strictGet<double>(j, key);
        // Beyond ±10,000 years no shot was taken; the limit also keeps the
        // conversion to clock ticks from overflowing.
        if (!std::isfinite(seconds) || std::abs(seconds) > 3.2e11) {
            // decodeMeta() catches this, so a bad date drops the whole record rather than showing
            // a shot with a wrong time.
            throw json::JsonError(json::JsonError::Code::dataCorrupted, std::string(key), "date out of range");
        }
        out = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + kReferenceDateOffset)));
    }
};

// One markup that fails to convert throws out of the loop and rejects the whole record, so a shot
// never opens with part of its markups missing.
struct MarkupsCodec {
    static json::Json write(const std::vector<Markup>& markups, std::string_view) { return markups; }
    static void read(const json::Json& j, std::string_view key, std::vector<Markup>& out) {
        if (!j.is_array()) throw json::JsonError(json::JsonError::Code::typeMismatch, std::string(key), "not an array");
        out.clear();
        for (const auto& element : j) out.push_back(element.get<Markup>());
    }
};

struct RectCodec {
    static json::Json write(const Rect& rect, std::string_view) { return rectToJson(rect); }
    static void read(const json::Json& j, std::string_view, Rect& out) { out = rectFromJson(j); }
};

// Sizes beyond this are no screen's.
constexpr double kMaxPoints = 100000;

// Zero, negative, infinite and NaN sides are refused; a side of exactly 100000 still passes.
bool plausibleSize(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0 && width <= kMaxPoints &&
           height <= kMaxPoints;
}

// Folders the library makes are private to the user.
void ensure(const fs::path& folder) {
    // A failure here is not reported: the write that follows into the folder fails as well and is
    // swallowed by writeQuietly().
    std::error_code ignored;
    paths::createDirectories(folder, fs::perms::owner_all, ignored);
}

// Catching here lets the queued task go on to its next file or removal after one write has failed.
void writeQuietly(const fs::path& file, const std::string& bytes) {
    try {
        paths::writeFileAtomically(file, bytes);
    } catch (const std::exception&) {
        // A missing file shows as a missing or stale entry.
    }
}

// A folder that is already gone counts as removed, so two queued removals of the same shot do no
// harm.
void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// At most this much memory for one decoded image (a 8K capture takes
// about 130 MB).
constexpr int kImageAllocationLimitMB = 512;

// No shot's record is larger: a record of a million pen points stays
// below.
constexpr std::uintmax_t kMaxMetaBytes = 64u << 20;

// Turns file system errors into nothing so that callers can skip the shot; other kinds of
// exception pass through.
std::optional<std::string> readBounded(const fs::path& file, std::uintmax_t maxBytes) {
    try {
        return paths::readRegularFile(file, maxBytes);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

}  // namespace

// These keys are the format on disk: renaming one means that records stored earlier no longer
// match it.
VD_JSON_FIELDS(ScreenshotMeta, json::field<DateCodec>("takenAt", &ScreenshotMeta::takenAt),
               json::field("width", &ScreenshotMeta::width), json::field("height", &ScreenshotMeta::height),
               json::field<MarkupsCodec>("markups", &ScreenshotMeta::markups),
               json::field<RectCodec>("crop", &ScreenshotMeta::crop))

std::string encodeMeta(const ScreenshotMeta& meta) { return json::Json(meta).dump(); }

std::optional<ScreenshotMeta> decodeMeta(std::string_view text) {
    try {
        ScreenshotMeta meta = json::parse(text).get<ScreenshotMeta>();
        if (!plausibleSize(meta.width, meta.height)) return std::nullopt;
        // A crop's sides may be negative, so their lengths are tested: -300 by 200 passes as 300
        // by 200, while a crop with a zero side is refused. Where the crop lies within the shot is
        // not checked here.
        if (meta.crop && !plausibleSize(std::abs(meta.crop->width), std::abs(meta.crop->height))) {
            return std::nullopt;
        }
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QImage decodeImage(const std::string& bytes) {
    // fromRawData() refers to the caller's bytes without copying them, so the string must outlive
    // the buffer and the reader. Both are local, which keeps that true.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // In Qt this setter is static: the limit applies to image readers across the process. An image
    // above it fails to decode and comes back null, which callers test for.
    reader.setAllocationLimit(kImageAllocationLimitMB);
    // The decoder writes into pixels of its own, never into BYTES.
    return reader.read();
}

std::optional<std::string> readShotFile(const fs::path& file) { return readBounded(file, kMaxShotFileBytes); }

namespace {

// A shot's file whose save was cut short (the program killed while it wrote
// "meta.json" or a picture) leaves its hidden temporary in the shot's
// folder; those of writers that are gone are removed before the library
// is read. Folders reached through a link are not the library's.
void sweepInterruptedSaves(const fs::path& directory) {
    std::error_code error;
    int removed = 0;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // symlink_status() describes a link itself instead of following it, so a link to a folder
        // does not count as a folder here. Names that are no UUID are passed over.
        if (!Uuid::parse(it->path().filename().string()) ||
            !fs::is_directory(fs::symlink_status(it->path(), typeError)))
            continue;
        removed += sys::sweepInterruptedWrites(it->path(), sys::TemporaryNames::atomicWrites);
    }
    if (removed > 0) {
        Log::line("screenshots: removed " + std::to_string(removed) + " unfinished temporary file(s) from " +
                  directory.string());
    }
}

}  // namespace

ScreenshotLibrary::ScreenshotLibrary(fs::path directory) : directory_(std::move(directory)) {
    // The task works on copies and on the shared holder; the library itself is touched in the UI
    // call alone, after the flag is checked. Flag and destructor both belong to the UI thread, so
    // the check cannot race with destruction.
    writes_.post([this, directory = directory_, loading = loading_, alive = std::weak_ptr<bool>(alive_)] {
        sweepInterruptedSaves(directory);
        auto items = loadAll(directory);
        {
            std::lock_guard lock(loading->mutex);
            loading->items = std::move(items);
        }
        postToUi([this, alive] {
            if (!alive.expired()) applyLoaded();
        });
    });
}

ScreenshotLibrary::~ScreenshotLibrary() {
    // UI calls already posted, or posted by tasks that finish during the drain, find the flag
    // expired and leave the library alone.
    alive_.reset();
    writes_.drain();
}

void ScreenshotLibrary::drain() {
    // The UI calls posted by the finished tasks cannot run while this thread waits, so their work
    // is done directly below. When they do run later they find the holders empty and change
    // nothing.
    writes_.drain();
    // Taking the list in may queue the removal of what it pushed out.
    applyLoaded();
    applyPreviews();
    writes_.drain();
}

void ScreenshotLibrary::setPreview(const Uuid& id, QImage preview) {
    // Whatever is still being made for ID is older: it never shows.
    previewAsked_.erase(id);
    // An id that has left the list meanwhile matches no entry, and the picture is dropped.
    items_.modify([&](std::vector<ScreenshotItem>& items) {
        for (ScreenshotItem& item : items) {
            if (item.id == id) item.preview = std::move(preview);
        }
    });
}

void ScreenshotLibrary::previewLater(const Uuid& id, QImage image) {
    // Numbers come from one counter for the whole library and are never reused. If a shot asks
    // under 4 and then under 5, the map holds 5, so applyPreviews() discards picture 4 whenever it
    // arrives.
    const std::uint64_t generation = previewAsked_[id] = ++lastGeneration_;
    // The pixels are shared, not copied; the picture comes before the
    // shot's slow encoding queued after it.
    writes_.post([this, id, generation, image = std::move(image), previews = previews_,
                  alive = std::weak_ptr<bool>(alive_)]() mutable {
        QImage preview = fitImage(image, {kPreviewSide, kPreviewSide});
        // Lets go of the full-size pixels before the small picture is handed over.
        image = QImage();
        {
            std::lock_guard lock(previews->mutex);
            previews->made.push_back({id, generation, std::move(preview)});
        }
        postToUi([this, alive] {
            if (!alive.expired()) applyPreviews();
        });
    });
}

void ScreenshotLibrary::applyPreviews() {
    std::vector<MadePreview> made;
    {
        std::lock_guard lock(previews_->mutex);
        // Swapping keeps the lock short: the list is changed, and its observers told, without
        // holding it.
        made.swap(previews_->made);
    }
    for (MadePreview& m : made) {
        const auto asked = previewAsked_.find(m.id);
        if (asked == previewAsked_.end() || asked->second != m.generation) continue;
        // Scaling gave no picture: the request is closed and the entry keeps the one it had.
        if (m.preview.isNull()) {
            previewAsked_.erase(asked);
            continue;
        }
        setPreview(m.id, std::move(m.preview));
    }
}

void ScreenshotLibrary::applyLoaded() {
    std::optional<std::vector<ScreenshotItem>> read;
    {
        std::lock_guard lock(loading_->mutex);
        // No value means the read has not finished or was taken already; an empty list means it
        // finished and found nothing. The exchange makes sure the entries are taken once.
        read = std::exchange(loading_->items, std::nullopt);
    }
    if (!read || loaded_) return;
    loaded_ = true;
    std::vector<ScreenshotItem> items = items_.value();
    std::vector<fs::path> gone;
    for (ScreenshotItem& item : *read) {
        // After removeAll() everything read from disk is unwanted. Its queued task may have run
        // too late to find these entries in the holder, so their folders are queued for removal
        // here.
        if (droppedAll_) {
            gone.push_back(folderOf(item.id));
            continue;
        }
        // No removal is queued for these: remove() has queued it already.
        if (dropped_.count(item.id)) continue;
        // The entry in memory is at least as new as the one on disk, so it wins.
        if (std::any_of(items.begin(), items.end(), [&](const auto& known) { return known.id == item.id; })) continue;
        items.push_back(std::move(item));
    }
    dropped_.clear();
    // The sort is stable, so of shots with equal times those added in this session stay ahead of
    // those read from disk.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.takenAt > b.takenAt; });
    // Shots added before the list was read push the oldest out, as adding does.
    for (std::size_t i = kCapacity; i < items.size(); ++i) gone.push_back(folderOf(items[i].id));
    // Cutting must follow the loop above, which needs the surplus entries. With 3 shots added and
    // 10 read, entries 10 to 12 lose their folders and 10 remain.
    if (items.size() > kCapacity) items.resize(kCapacity);
    items_.set(std::move(items));
    if (!gone.empty()) {
        writes_.post([gone = std::move(gone)] {
            for (const auto& folder : gone) removeQuietly(folder);
        });
    }
}

std::vector<ScreenshotItem> ScreenshotLibrary::loadAll(const fs::path& directory) {
    std::vector<ScreenshotItem> items;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) return items;
    for (const fs::directory_entry& entry : it) {
        const auto id = Uuid::parse(entry.path().filename().string());
        if (!id) continue;
        // The small record is read before the picture, so a folder without a valid one costs no
        // decoding.
        const auto text = readBounded(entry.path() / "meta.json", kMaxMetaBytes);
        if (!text) continue;
        const auto meta = decodeMeta(*text);
        if (!meta) continue;
        const auto previewBytes = readShotFile(entry.path() / "preview.png");
        if (!previewBytes) continue;
        QImage preview = decodeImage(*previewBytes);
        if (preview.isNull()) continue;
        // The stored preview has the rendering's full size; it is shrunk here to what a tile
        // needs.
        preview = fitImage(preview, {kPreviewSide, kPreviewSide});
        const Size size = meta->crop ? Size{std::abs(meta->crop->width), std::abs(meta->crop->height)}
                                     : Size{meta->width, meta->height};
        items.push_back({*id, meta->takenAt, size, std::move(preview), static_cast<int>(meta->markups.size())});
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.takenAt > b.takenAt; });
    // Directory order says nothing about age, so all entries are read and sorted before the cut.
    // This shortens the list alone and removes nothing from disk.
    if (items.size() > kCapacity) items.resize(kCapacity);
    return items;
}

void ScreenshotLibrary::add(const Screenshot& shot, SharedBytes png, QImage preview) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(shot.pointSize.width > 0) || !(shot.pointSize.height > 0) || shot.image.isNull()) return;
    ScreenshotMeta meta{shot.takenAt, shot.pointSize.width, shot.pointSize.height, {}, std::nullopt};

    std::vector<ScreenshotItem> items = items_.value();
    // Noted now because the preview is moved into the list below and could no longer be tested.
    const bool madeAlready = !preview.isNull();
    if (madeAlready) previewAsked_.erase(shot.id);
    items.insert(items.begin(), ScreenshotItem{shot.id, shot.takenAt, shot.pointSize, std::move(preview), 0});
    // A shot may be older than those listed, for instance a file found late, and sinks to its
    // place. If the list is full and all others are newer, it is itself the one evicted.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.takenAt > b.takenAt; });
    std::vector<Uuid> evicted;
    for (std::size_t i = kCapacity; i < items.size(); ++i) evicted.push_back(items[i].id);
    if (items.size() > kCapacity) items.resize(kCapacity);
    for (const Uuid& id : evicted) previewAsked_.erase(id);
    items_.set(std::move(items));
    if (!madeAlready) previewLater(shot.id, shot.image);

    // Encoding a shot larger than the screen takes seconds: on the queue,
    // never on the UI thread. The pixels are shared, not copied.
    writes_.post([directory = directory_, folder = folderOf(shot.id), image = shot.image, size = shot.pointSize,
                  png = std::move(png), metaText = encodeMeta(meta), evicted = std::move(evicted)]() mutable {
        // Without a ready PNG the shot is rendered bare, with no markups and no crop. If rendering
        // or encoding fails, no file is written, but the evicted folders are still removed.
        if (!png) {
            if (const auto rendered = MarkupRenderer::render(image, size, {}, std::nullopt)) {
                if (auto made = encodePng(rendered->pixels)) png = std::make_shared<const std::string>(std::move(*made));
            }
        }
        image = QImage();
        if (png) {
            ensure(directory);
            ensure(folder);
            writeQuietly(folder / "original.png", *png);
            // With no markups yet, the shot looks like its original, so both files get the same
            // bytes.
            writeQuietly(folder / "preview.png", *png);
            // The record goes last: loadAll() and stored() start from it, so a folder whose
            // writing stopped earlier is passed over.
            writeQuietly(folder / "meta.json", metaText);
        }
        // Runs after the writes, so a shot evicted by its own arrival leaves no folder behind.
        for (const Uuid& id : evicted) removeQuietly(directory / id.uuidString());
    });
}

void ScreenshotLibrary::update(const ScreenshotEditorModel& editor) {
    const auto& current = items_.value();
    // Tested before rendering, so a shot no longer listed costs no work. Rendering and encoding
    // then happen on the calling thread, and a failure of either leaves the entry and its files as
    // they were.
    if (std::none_of(current.begin(), current.end(), [&](const auto& item) { return item.id == editor.shot().id; })) {
        return;
    }
    const auto rendered = editor.render();
    if (!rendered) return;
    auto png = encodePng(rendered->pixels);
    if (!png) return;
    update(editor, *rendered, std::make_shared<const std::string>(std::move(*png)));
}

void ScreenshotLibrary::update(const ScreenshotEditorModel& editor, const RenderedImage& rendered,
                               SharedBytes png, QImage preview) {
    const Screenshot& shot = editor.shot();
    const auto& current = items_.value();
    auto it = std::find_if(current.begin(), current.end(), [&](const auto& item) { return item.id == shot.id; });
    if (it == current.end()) return;
    // The found iterator is read-only; the position is carried over to the modifiable list, which
    // has not changed in between.
    const std::size_t index = static_cast<std::size_t>(it - current.begin());
    const auto& crop = editor.crop();
    items_.modify([&](std::vector<ScreenshotItem>& items) {
        ScreenshotItem& item = items[index];
        item.markupCount = static_cast<int>(editor.markups().size());
        item.pointSize = crop ? Size{std::abs(crop->width), std::abs(crop->height)} : shot.pointSize;
    });
    if (!preview.isNull()) {
        setPreview(shot.id, std::move(preview));
    } else if (!rendered.pixels.isNull()) {
        previewLater(shot.id, rendered.pixels);
    }
    // The size stored is that of the full shot, not of the crop, and "original.png" is not
    // rewritten, so a later session can still widen or drop the crop.
    ScreenshotMeta meta{shot.takenAt, shot.pointSize.width, shot.pointSize.height, editor.markups(), crop};
    writes_.post([folder = folderOf(shot.id), png = std::move(png), metaText = encodeMeta(meta)] {
        // The folder is never made here: a shot removed meanwhile stays gone.
        std::error_code error;
        // Without a PNG the record is not written either, which keeps the stored picture and the
        // stored markups in step.
        if (!png || !fs::is_directory(folder, error)) return;
        writeQuietly(folder / "preview.png", *png);
        writeQuietly(folder / "meta.json", metaText);
    });
}

// Any missing or undecodable piece gives nothing rather than a partial shot. The markups come back
// apart from the bare image, so they stay editable.
std::optional<StoredShot> ScreenshotLibrary::stored(const fs::path& directory, const Uuid& id) {
    const fs::path folder = directory / id.uuidString();
    const auto text = readBounded(folder / "meta.json", kMaxMetaBytes);
    if (!text) return std::nullopt;
    auto meta = decodeMeta(*text);
    if (!meta) return std::nullopt;
    const auto original = readShotFile(folder / "original.png");
    if (!original) return std::nullopt;
    QImage image = decodeImage(*original);
    if (image.isNull()) return std::nullopt;
    Screenshot shot{id, std::move(image), {meta->width, meta->height}, std::nullopt, meta->takenAt};
    return StoredShot{std::move(shot), std::move(meta->markups), meta->crop};
}

std::unique_ptr<ScreenshotEditorModel> ScreenshotLibrary::session(StoredShot stored) {
    return std::make_unique<ScreenshotEditorModel>(std::move(stored.shot), std::move(stored.markups), stored.crop);
}

std::unique_ptr<ScreenshotEditorModel> ScreenshotLibrary::session(const Uuid& id) {
    // Edits still queued must reach the disk first, or the session would open an older state. The
    // calling thread waits for them and for the decoding.
    writes_.drain();
    auto shot = stored(directory_, id);
    return shot ? session(std::move(*shot)) : nullptr;
}

void ScreenshotLibrary::remove(const Uuid& id) {
    // The disk read may already have picked this shot up; applyLoaded() uses the note to keep it
    // from reappearing.
    if (!loaded_) dropped_.insert(id);
    std::vector<ScreenshotItem> items = items_.value();
    std::erase_if(items, [&](const auto& item) { return item.id == id; });
    items_.set(std::move(items));
    previewAsked_.erase(id);
    // Queued behind earlier writes for this shot, so a save still waiting cannot bring the folder
    // back afterwards.
    writes_.post([folder = folderOf(id)] { removeQuietly(folder); });
}

void ScreenshotLibrary::removeAll() {
    if (!loaded_) droppedAll_ = true;
    // Gathered before the list is emptied, since the paths come from its entries.
    std::vector<fs::path> folders;
    for (const auto& item : items_.value()) folders.push_back(folderOf(item.id));
    items_.set({});
    previewAsked_.clear();
    writes_.post([folders = std::move(folders), directory = directory_, loading = loading_] {
        for (const auto& folder : folders) removeQuietly(folder);
        // The list read but not yet shown goes too, also when the library
        // goes before showing it.
        std::lock_guard lock(loading->mutex);
        // The UI thread has taken the entries already: those it had listed before the call are
        // among the folders above, and any it takes in after the call are removed by
        // applyLoaded().
        if (!loading->items) return;
        for (const auto& item : *loading->items) removeQuietly(directory / item.id.uuidString());
        // Emptied, not reset: applyLoaded() must still see a finished read in order to mark the
        // library as loaded.
        loading->items->clear();
    });
}

}  // namespace vd::app::shots

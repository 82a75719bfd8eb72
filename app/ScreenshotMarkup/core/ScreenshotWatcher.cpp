#include "app/ScreenshotMarkup/core/ScreenshotWatcher.hpp"

#include "app/core/UiDispatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/InterruptedWrites.hpp"

namespace vd::app::shots {

namespace fs = std::filesystem;

namespace {

// Reads one EXIF IFD entry's value offset and count; TIFF byte order BIG.
std::uint32_t read32(const unsigned char* p, bool big) {
    return big ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
               : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
}
std::uint16_t read16(const unsigned char* p, bool big) {
    return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

bool isPng(std::string_view data) { return data.size() > 8 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

// Hands VISIT each whole chunk of the PNG DATA in order, its type and its
// data, until VISIT returns true; a chunk whose length runs past the data
// ends the walk.
template <class Visit>
void eachPngChunk(std::string_view data, Visit visit) {
    std::size_t at = 8;
    while (at + 12 <= data.size()) {
        const std::uint32_t length = read32(reinterpret_cast<const unsigned char*>(data.data() + at), true);
        if (length > data.size() - at - 12) return;
        if (visit(data.substr(at + 4, 4), data.substr(at + 8, length))) return;
        at += 12 + length;
    }
}

// The EXIF block (a TIFF structure) of a PNG (its eXIf chunk) or a JPEG
// (its APP1 "Exif" segment).
std::string_view exifBlock(std::string_view data) {
    if (isPng(data)) {
        std::string_view block;
        eachPngChunk(data, [&](std::string_view type, std::string_view chunk) {
            if (type != "eXIf") return false;
            block = chunk;
            return true;
        });
        return block;
    }
    if (data.size() > 4 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8) {
        std::size_t at = 2;
        while (at + 4 <= data.size() && static_cast<unsigned char>(data[at]) == 0xFF) {
            const unsigned char marker = static_cast<unsigned char>(data[at + 1]);
            const std::size_t length = read16(reinterpret_cast<const unsigned char*>(data.data() + at + 2), true);
            if (length < 2 || at + 2 + length > data.size()) break;
            if (marker == 0xE1 && data.substr(at + 4, 6) == std::string_view("Exif\0\0", 6)) {
                return data.substr(at + 10, length - 8);
            }
            if (marker == 0xDA) break;
            at += 2 + length;
        }
    }
    return {};
}

// The EXIF UserComment (tag 0x9286 in the Exif sub-IFD), without its
// 8-byte character-code prefix.
std::optional<std::string> userComment(std::string_view tiff) {
    if (tiff.size() < 8) return std::nullopt;
    const bool big = tiff.substr(0, 2) == "MM";
    if (!big && tiff.substr(0, 2) != "II") return std::nullopt;
    const auto* base = reinterpret_cast<const unsigned char*>(tiff.data());
    auto entries = [&](std::uint32_t ifd, auto&& visit) {
        // Sums in the width of sizes: an offset near 4 GiB must not wrap.
        if (std::size_t(ifd) + 2 > tiff.size()) return;
        const std::uint16_t count = read16(base + ifd, big);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t(ifd) + 2 + std::size_t(i) * 12;
            if (at + 12 > tiff.size()) return;
            visit(read16(base + at, big), read32(base + at + 4, big), read32(base + at + 8, big));
        }
    };
    std::optional<std::uint32_t> exifIfd;
    entries(read32(base + 4, big), [&](std::uint16_t tag, std::uint32_t, std::uint32_t value) {
        if (tag == 0x8769) exifIfd = value;
    });
    if (!exifIfd) return std::nullopt;
    std::optional<std::string> comment;
    entries(*exifIfd, [&](std::uint16_t tag, std::uint32_t count, std::uint32_t offset) {
        if (tag != 0x9286 || count < 8 || offset > tiff.size() || count > tiff.size() - offset) return;
        std::string text(tiff.substr(offset + 8, count - 8));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        comment = text;
    });
    return comment;
}

// The resolution a PNG states in its pHYs chunk, in dots per inch. A chunk
// that gives only the pixels' aspect ratio (unit 0, as some tools write)
// states none, and neither does a file without the chunk; only the chunks
// before the image data count.
std::optional<double> pngDpi(std::string_view data) {
    std::optional<double> dpi;
    eachPngChunk(data, [&](std::string_view type, std::string_view chunk) {
        if (type == "IDAT" || type == "IEND") return true;
        if (type != "pHYs" || chunk.size() != 9) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
        if (p[8] == 1) dpi = std::round(read32(p, true) * 0.0254);  // else not per metre
        return true;
    });
    return dpi;
}

bool isImageName(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// When the file was made: its birth time where the file system keeps one,
// else its last change.
std::optional<Clock::time_point> createdAt(const fs::path& file) {
    struct statx st {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
    const auto& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                         std::chrono::nanoseconds(t.tv_nsec)));
}

// Whether BYTES are a whole image file rather than one a tool is still
// writing. A JPEG cut short still decodes (its missing rows grey), so it
// must end with its end-of-image marker; PNG and WebP decoders refuse a
// file cut short by themselves.
bool looksWhole(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8) return true;
    return bytes.size() >= 4 && byte(bytes.size() - 2) == 0xFF && byte(bytes.size() - 1) == 0xD9;
}


}  // namespace

bool ScreenshotSignature::isScreenshot(const std::string& bytes) {
    const auto comment = userComment(exifBlock(bytes));
    return comment && *comment == "Screenshot";
}

std::string ScreenshotSignature::digest(const std::string& bytes) { return crypto::sha256Hex(bytes); }

std::optional<Screenshot> ScreenshotSignature::screenshotFrom(const std::string& bytes, std::optional<fs::path> source,
                                                              Clock::time_point takenAt) {
    QImage image = decodeImage(bytes);
    if (image.isNull()) return std::nullopt;
    // Dots per metre as the file states them; nonsense falls back to 72.
    // Files store dots per metre; 72 dpi comes back as 72.009.
    double dpi = isPng(bytes) ? pngDpi(bytes).value_or(72) : std::round(image.dotsPerMeterX() * 0.0254);
    // 96 is what files that state no resolution come out of the decoder
    // with, and what Qt programs on an unscaled Linux desktop write (this
    // program's own copies too): a shot at its own size, not three
    // quarters of it.
    if (std::abs(dpi - 96) < 0.5) dpi = 72;
    if (!std::isfinite(dpi) || dpi < 1 || dpi > 10000) dpi = 72;
    const double factor = dpi / 72;
    Size size{image.width() / factor, image.height() / factor};
    return Screenshot{Uuid::random(), std::move(image), size, std::move(source), takenAt};
}

ScreenshotWatcher::ScreenshotWatcher(Pasteboard& pasteboard, std::vector<fs::path> folders, QObject* parent)
    : QObject(parent), pasteboard_(pasteboard), folders_(std::move(folders)) {
    lastChangeCount = pasteboard_.changeCount();
    startedAt_ = Clock::now();
    poll_.setInterval(500);
    connect(&poll_, &QTimer::timeout, this, &ScreenshotWatcher::checkPasteboard);
    // Told of each change, the watcher wakes only then, not twice a second.
    toldOfChanges_ = pasteboard_.observeChanges(this, [this] {
        if (!enabled_) return;
        checkPasteboard();
        // The notice and the count of changes may come from two
        // connections to the display: look again once the count has
        // surely caught up.
        QTimer::singleShot(150, this, [this] {
            if (enabled_) checkPasteboard();
        });
    });
    rescan_.setSingleShot(true);
    connect(&rescan_, &QTimer::timeout, this, &ScreenshotWatcher::scanFolders);
}

std::vector<fs::path> ScreenshotWatcher::desktopFolders() {
    return {paths::picturesDirectory() / "Screenshots", paths::picturesDirectory(), paths::desktopDirectory()};
}

void ScreenshotWatcher::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    enabled ? start() : stop();
}

void ScreenshotWatcher::remember(const std::string& digest) {
    seen_.push_back(digest);
    while (seen_.size() > kSeenKept) seen_.pop_front();
}

void ScreenshotWatcher::start() {
    startedAt_ = Clock::now();
    lastChangeCount = pasteboard_.changeCount();
    if (!toldOfChanges_) poll_.start();
    // What the folders hold now is never reported.
    known_.clear();
    folderWatch_ = std::make_unique<QFileSystemWatcher>();
    for (const auto& folder : folders_) {
        std::error_code error;
        if (!fs::is_directory(folder, error)) continue;
        for (const auto& entry : fs::directory_iterator(folder, error)) known_.insert(entry.path());
    }
    watchFolders();
    unfinished_.clear();
    sweepInterruptedSaves();
    connect(folderWatch_.get(), &QFileSystemWatcher::directoryChanged, this, [this] {
        // A folder waited for may have appeared.
        watchFolders();
        // A tool writes the file after it appears: look a moment later.
        rescan_.start(200);
    });
}

void ScreenshotWatcher::sweepInterruptedSaves() {
    // A save into these folders (a shot's file, the editor's Save) that was
    // cut short leaves its hidden temporary beside the picture; only that
    // exact form of name, of a writer that is gone, is ever removed here.
    runOffUi(
        this,
        [folders = folders_] {
            std::vector<std::pair<fs::path, int>> swept;
            for (const auto& folder : folders) {
                const int removed = sys::sweepInterruptedWrites(folder, sys::TemporaryNames::atomicWrites);
                if (removed > 0) swept.emplace_back(folder, removed);
            }
            return swept;
        },
        [this](Outcome<std::vector<std::pair<fs::path, int>>> outcome) {
            if (!outcome.value || !log) return;
            for (const auto& [folder, removed] : *outcome.value) {
                log("screenshots: removed " + std::to_string(removed) + " unfinished temporary file(s) from " +
                    folder.string());
            }
        });
}

void ScreenshotWatcher::watchFolders() {
    if (!folderWatch_) return;
    const QStringList watched = folderWatch_->directories();
    const auto watch = [&](const fs::path& folder) {
        const QString path = QString::fromStdString(folder.string());
        if (!watched.contains(path)) folderWatch_->addPath(path);
    };
    for (const auto& folder : folders_) {
        std::error_code error;
        fs::path existing = folder;
        while (!fs::is_directory(existing, error) && existing.has_relative_path()) existing = existing.parent_path();
        if (fs::is_directory(existing, error)) watch(existing);
    }
}

void ScreenshotWatcher::stop() {
    poll_.stop();
    rescan_.stop();
    folderWatch_.reset();
}

void ScreenshotWatcher::checkPasteboard() {
    // One read at a time; the change that came meanwhile is looked at when
    // it is done.
    if (reading_) return;
    const std::int64_t count = pasteboard_.changeCount();
    if (count == lastChangeCount) return;
    lastChangeCount = count;
    reading_ = true;
    pasteboard_.readPngLater(this, [this](Pasteboard::PngRead read) {
        if (!read.error.empty() && log) log("screenshots: clipboard image not read: " + read.error);
        if (!enabled_ || !read.png) {
            reading_ = false;
            if (enabled_) checkPasteboard();
            return;
        }
        take(std::move(*read.png));
    });
}

void ScreenshotWatcher::take(std::string png) {
    struct Taken {
        std::string digest;
        std::optional<Screenshot> shot;
    };
    // Hashing and decoding another program's image of a shot far larger
    // than the screen takes seconds: off the UI thread, like a file's. An
    // image seen already is not decoded again.
    runOffUi(
        this,
        [png = std::move(png), seen = std::set<std::string>(seen_.begin(), seen_.end()),
         takenAt = Clock::now()]() -> std::optional<Taken> {
            if (!ScreenshotSignature::isScreenshot(png)) return std::nullopt;
            Taken taken{ScreenshotSignature::digest(png), std::nullopt};
            if (!seen.count(taken.digest)) taken.shot = ScreenshotSignature::screenshotFrom(png, std::nullopt, takenAt);
            return taken;
        },
        [this](Outcome<std::optional<Taken>> outcome) {
            reading_ = false;
            if (!enabled_) return;
            if (outcome.value && *outcome.value && (*outcome.value)->shot) {
                Taken& taken = **outcome.value;
                if (std::find(seen_.begin(), seen_.end(), taken.digest) == seen_.end()) {
                    remember(taken.digest);
                    if (onCapture) onCapture(*taken.shot);
                }
            }
            checkPasteboard();
        });
}

void ScreenshotWatcher::scanFolders() {
    if (!enabled_) return;
    bool unfinished = false;
    std::set<fs::path> listed;   // the folders read whole this time
    std::set<fs::path> present;  // the files they hold
    for (const auto& folder : folders_) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            const fs::path file = it->path();
            present.insert(file);
            // A file saved over one looked at already (an image editor's
            // save) is no new shot; a name freed and taken again is.
            if (known_.count(file)) continue;
            const std::string name = file.filename().string();
            std::error_code statError;
            if (name.rfind("Screenshot", 0) != 0 || !isImageName(file) || !it->is_regular_file(statError) ||
                it->file_size(statError) > kMaxShotFileBytes) {
                known_.insert(file);
                continue;
            }
            const auto created = createdAt(file);
            if (!created || *created < startedAt_ - std::chrono::seconds(2)) {
                known_.insert(file);
                continue;
            }
            // A file still being written is read again only once it has
            // changed; one whose writer stopped long ago is given up.
            std::error_code sizeError, timeError;
            const std::uintmax_t size = it->file_size(sizeError);
            const fs::file_time_type modified = it->last_write_time(timeError);
            const auto now = Clock::now();
            auto waiting = unfinished_.find(file);
            if (waiting != unfinished_.end()) {
                if (waiting->second.size == size && waiting->second.modified == modified) {
                    if (now - waiting->second.changedAt >= kStalledWrite) {
                        unfinished_.erase(waiting);
                        known_.insert(file);
                    } else {
                        unfinished = true;
                    }
                    continue;
                }
                waiting->second = {size, modified, now};
            }
            // Reading, hashing and decoding a shot larger than the screen
            // takes seconds: off the UI thread, one read per file at once.
            if (readingFiles_.count(file)) continue;
            readingFiles_.insert(file);
            read(file, *created, Unfinished{size, modified, now});
        }
        if (!error) listed.insert(folder);
    }
    // Names gone from a folder are forgotten, so a new file of that name is new.
    const auto gone = [&](const fs::path& file) { return listed.count(file.parent_path()) && !present.count(file); };
    std::erase_if(known_, gone);
    std::erase_if(unfinished_, [&](const auto& entry) { return gone(entry.first); });
    // Known files leave the set of unfinished ones (seen, or given up).
    std::erase_if(unfinished_, [&](const auto& entry) { return known_.count(entry.first) > 0; });
    if (unfinished) rescan_.start(500);
}

void ScreenshotWatcher::read(const fs::path& file, Clock::time_point created, Unfinished stat) {
    struct Read {
        std::optional<std::string> digest;
        std::optional<Screenshot> shot;
    };
    runOffUi(
        this,
        [file, created] {
            Read r;
            const auto bytes = readShotFile(file);
            if (!bytes) return r;
            r.digest = ScreenshotSignature::digest(*bytes);
            if (looksWhole(*bytes)) r.shot = ScreenshotSignature::screenshotFrom(*bytes, file, created);
            return r;
        },
        [this, file, stat](Outcome<Read> outcome) {
            readingFiles_.erase(file);
            if (!enabled_ || !outcome.value || !outcome.value->digest) return;
            Read& r = *outcome.value;
            if (known_.count(file)) return;
            if (std::find(seen_.begin(), seen_.end(), *r.digest) != seen_.end()) {
                known_.insert(file);
                unfinished_.erase(file);
                return;
            }
            if (!r.shot) {
                // Still being written, perhaps.
                unfinished_.try_emplace(file, stat);
                rescan_.start(500);
                return;
            }
            unfinished_.erase(file);
            known_.insert(file);
            remember(*r.digest);
            if (onCapture) onCapture(*r.shot);
        });
}

}  // namespace vd::app::shots

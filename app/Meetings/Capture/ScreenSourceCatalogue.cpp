/*
 * Lists the windows and displays that can be recorded and loads a small preview for each on
 * request. refresh() resets the state, fetches the content through runOffUi and lets makeChoices()
 * filter, name and sort it; loadPreview() works the same way for one picture. Replies are matched
 * against request_ for the list and generation_ for previews, so one that outlives a refresh() or
 * cancel() changes nothing. Services holds the system calls as replaceable functions.
 */
#include "app/Meetings/Capture/ScreenSourceCatalogue.hpp"

#include <QCollator>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <random>

#include "app/core/UiDispatch.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace vd::app {

namespace {

std::uint64_t freshGeneration() {
    // Seeded once and shared by every catalogue without a lock, so calls must not overlap across
    // threads.
    static std::mt19937_64 engine{std::random_device{}()};
    return engine();
}

QString trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// The file browser's order: letters by the locale's case-insensitive
// collation, runs of digits by their value (Report 9 before Report 10),
// whether or not the collator itself offers a numeric mode.
int naturalCompare(const QString& a, const QString& b, const QCollator& collator) {
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        // Cuts the next run of only digits or only other characters from each string. "Report 9"
        // and "Report 10" first compare "Report " as equal, then "9" with "10".
        int ei = i, ej = j;
        while (ei < a.size() && a[ei].isDigit() == digitA) ++ei;
        while (ej < b.size() && b[ej].isDigit() == digitB) ++ej;
        const QString runA = a.mid(i, ei - i), runB = b.mid(j, ej - j);
        int order = 0;
        if (digitA && digitB) {
            QString va = runA, vb = runB;
            while (va.size() > 1 && va[0] == u'0') va.remove(0, 1);
            while (vb.size() > 1 && vb[0] == u'0') vb.remove(0, 1);
            // With leading zeros gone, the longer number is the larger one, and equal lengths
            // compare as text. Nothing is converted to an integer, so long digit runs cannot
            // overflow; "007" equals "7".
            order = va.size() != vb.size() ? (va.size() < vb.size() ? -1 : 1) : va.compare(vb);
        } else {
            order = collator.compare(runA, runB);
        }
        if (order != 0) return order < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    // One string ran out with all runs equal so far: the one with less left comes first, "Room"
    // before "Room 2".
    return (a.size() - i) == (b.size() - j) ? 0 : (a.size() - i) < (b.size() - j) ? -1 : 1;
}

QImage imageOf(const vd::screen::Image& image) {
    // Gives a null QImage for an empty picture. Otherwise the copy() below is needed, because the
    // QImage constructor only wraps the pixel buffer, which belongs to the argument and may be
    // gone once the caller's expression ends.
    if (image.width < 1 || image.height < 1) return {};
    // Blue, green, red, alpha in memory is ARGB32 on this byte order.
    return QImage(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_ARGB32).copy();
}

}  // namespace

ScreenSourceCatalog::Services ScreenSourceCatalog::Services::system() {
    Services s;
    s.hasAccess = [] { return vd::screen::available(); };
    s.content = [] { return vd::screen::shareableContent(); };
    s.snapshot = [](const ScreenSourceChoice& choice) { return imageOf(vd::screen::screenshot(choice.target, false)); };
    s.processRunning = [](std::int64_t pid) { return vd::sys::processRuns(pid); };
    s.ownPid = ::getpid();
    return s;
}

ScreenSourceCatalog::ScreenSourceCatalog(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), generation_(freshGeneration()) {}

ScreenSourceCatalog::~ScreenSourceCatalog() = default;

QSize ScreenSourceCatalog::previewSize(QSize content) {
    const double w = content.width(), h = content.height();
    // Fits the picture into 384 × 216 with its proportions kept: 1024 × 768 gives min(0.375,
    // 0.28125), so 288 × 216. Small sources are enlarged, and a very thin one still gets 2 pixels.
    const double s = std::min(384.0 / std::max(w, 1.0), 216.0 / std::max(h, 1.0));
    return {std::max(2, static_cast<int>(w * s)), std::max(2, static_cast<int>(h * s))};
}

std::vector<ScreenSourceChoice> ScreenSourceCatalog::makeChoices(
    const vd::screen::Content& content, std::int64_t ownPid, const std::function<bool(std::int64_t)>& processRunning) {
    std::vector<ScreenSourceChoice> windows;
    for (const auto& w : content.windows) {
        const QString title = trimmed(w.title);
        // The checks run left to right, so processRunning() is asked only about windows that
        // passed the cheaper ones, and never for a pid of zero or less. An untitled window is
        // offered only while it is on screen.
        const bool offered = w.pid > 0 && w.normalLevel && w.frame.width >= 120 && w.frame.height >= 80 &&
                             w.inTaskbar && processRunning(w.pid) && w.pid != ownPid &&
                             (!title.isEmpty() || w.onScreen);
        if (!offered) continue;
        ScreenSourceChoice choice;
        choice.id = "window-" + std::to_string(w.id);
        choice.name = title.isEmpty() ? w.applicationName : title.toStdString();
        choice.detail = w.onScreen ? w.applicationName : w.applicationName + " · Other desktop";
        if (w.icon) choice.icon = imageOf(*w.icon);
        choice.target = {vd::screen::Target::Kind::window, w.id};
        windows.push_back(std::move(choice));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorting by detail first keeps an application's windows together, then orders them by name.
    // Ties keep the order in which the system listed them.
    std::stable_sort(windows.begin(), windows.end(), [&](const ScreenSourceChoice& a, const ScreenSourceChoice& b) {
        const int byDetail =
            naturalCompare(QString::fromStdString(a.detail), QString::fromStdString(b.detail), collator);
        if (byDetail != 0) return byDetail < 0;
        return naturalCompare(QString::fromStdString(a.name), QString::fromStdString(b.name), collator) < 0;
    });

    auto displays = content.displays;
    // Ordering by id makes the fallback names independent of the listing order. The number is the
    // position among all displays, so an unnamed second display is "Screen 2" even if the first
    // has a name.
    std::stable_sort(displays.begin(), displays.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        ScreenSourceChoice choice;
        choice.id = "display-" + std::to_string(d.id);
        choice.name = d.name.empty() ? "Screen " + std::to_string(i + 1) : d.name;
        choice.detail = "Whole screen · " + std::to_string(d.frame.width) + " × " + std::to_string(d.frame.height);
        choice.target = {vd::screen::Target::Kind::display, d.id};
        // Appended after the windows were sorted, so displays always close the list.
        windows.push_back(std::move(choice));
    }
    return windows;
}

void ScreenSourceCatalog::refresh() {
    // Outdates a list still being fetched, while the new generation_ does the same for previews.
    // Both change before the access check, so old replies are refused even when permission is
    // missing.
    const std::uint64_t request = ++request_;
    generation_ = freshGeneration();
    previews_.clear();
    unavailable_.clear();
    choices_.clear();
    error_.reset();
    needsPermission_ = !services_.hasAccess();
    if (needsPermission_) {
        loading_ = false;
        emit changed();
        return;
    }
    loading_ = true;
    emit changed();
    // The background function captures this copy, not the catalogue, so it touches no member while
    // running.
    auto content = services_.content;
    runOffUi(
        this, [content] { return content(); },
        [this, request](Outcome<vd::screen::Content> outcome) {
            // A newer refresh, or a cancel, owns the state now.
            if (request != request_) return;
            if (!outcome.ok()) {
                error_ = loadError;
            } else {
                choices_ = makeChoices(*outcome.value, services_.ownPid, services_.processRunning);
            }
            loading_ = false;
            emit changed();
        });
}

void ScreenSourceCatalog::loadPreview(const ScreenSourceChoice& choice, vd::exec::CancelToken token) {
    // A failed preview is remembered in unavailable_ and not tried again until refresh() clears
    // that set.
    if (previews_.count(choice.id) || unavailable_.count(choice.id) || token.isCancelled()) return;
    const std::uint64_t generation = generation_;
    auto snapshot = services_.snapshot;
    runOffUi(
        this,
        [snapshot, choice] {
            const QImage full = snapshot(choice);
            // Passed on unscaled so that the reply below marks the source as unavailable.
            if (full.isNull()) return full;
            return full.scaled(previewSize(full.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        },
        [this, generation, token, id = choice.id](Outcome<QImage> outcome) {
            // The id alone would not do, since the same window can reappear under the same id
            // after a refresh. A cancelled load is not marked unavailable, so it can be requested
            // again.
            if (generation != generation_ || token.isCancelled()) return;
            if (outcome.ok() && !outcome.value->isNull()) {
                previews_[id] = *outcome.value;
            } else {
                unavailable_.insert(id);
            }
            emit changed();
        });
}

void ScreenSourceCatalog::cancel() {
    // Refuses replies still under way for the list and the previews alike. Finished previews are
    // dropped, while choices_ and unavailable_ stay as they are.
    ++request_;
    generation_ = freshGeneration();
    previews_.clear();
    emit changed();
}

}  // namespace vd::app

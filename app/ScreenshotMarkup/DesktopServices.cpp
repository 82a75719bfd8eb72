#include "app/ScreenshotMarkup/DesktopServices.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

#include <cstring>
#include <utility>
#include <mutex>

#include "app/core/UiDispatch.hpp"
#include "app/core/X11Selection.hpp"
#include "platform/audio/Playback.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/input/Desktop.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/screen/Screen.hpp"

namespace vd::app::shots {

namespace {

Screenshot shotOf(const screen::Image& image) {
    QImage pixels(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(pixels.scanLine(y), image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4,
                    static_cast<std::size_t>(image.width) * 4);
    }
    // A point is a pixel on this desktop.
    return Screenshot{Uuid::random(),
                      std::move(pixels),
                      {static_cast<double>(image.width), static_cast<double>(image.height)},
                      std::nullopt,
                      Clock::now()};
}

}  // namespace

Screenshot X11Capturer::area(const DesktopRect& a) {
    return shotOf(screen::screenshotArea({a.x, a.y, a.width, a.height}));
}

Screenshot X11Capturer::window(std::uint64_t id) {
    return shotOf(screen::screenshot({screen::Target::Kind::window, id}, false));
}

std::optional<std::string> X11Capturer::unreadable() {
    if (!input::SessionEnvironment::fromProcess().wayland()) return std::nullopt;
    return "this Wayland desktop lets only its own screenshot tool see the screen. Take the screenshot with its "
           "Print key instead: Dadez picks it up to mark up";
}

std::optional<DesktopRect> X11Capturer::screenUnderPointer() {
    const auto frame = screen::screenUnderPointer();
    if (!frame) return std::nullopt;
    return DesktopRect{frame->x, frame->y, frame->width, frame->height};
}

PortalCapturer::PortalCapturer(screen::PortalScreen::Options options,
                               std::function<void(const std::string&)> ownPicture)
    : options_(options), ownPicture_(std::move(ownPicture)) {
    options_.maxBytes = std::min<std::uintmax_t>(options_.maxBytes, kMaxShotFileBytes);
}

Screenshot PortalCapturer::area(const DesktopRect&) {
    // The tool cuts its areas from a picture taken before the pick
    // (wholeDesktopOnly): a picture taken now would hold the overlay.
    throw std::runtime_error("this Wayland desktop gives pictures of the whole desktop only");
}

Screenshot PortalCapturer::window(std::uint64_t) {
    throw std::runtime_error("this Wayland desktop does not let a program take a window by itself");
}

DesktopRect PortalCapturer::desktopPoints() {
    QRect all;
    for (const QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
    return {all.x(), all.y(), all.width(), all.height()};
}

Screenshot PortalCapturer::wholeDesktop(const DesktopRect& points) {
    std::string png;
    try {
        png = portal_->wholeDesktop(options_);
    } catch (const screen::ScreenError& e) {
        if (e.code() == screen::ScreenError::Code::cancelled) throw CaptureCancelled(e.what());
        throw;
    }
    if (ownPicture_) ownPicture_(crypto::sha256Hex(png));
    QImage image = decodeImage(png);
    png = {};
    if (image.isNull()) throw std::runtime_error("the picture of the desktop's screenshot portal could not be decoded");
    image = image.convertToFormat(QImage::Format_ARGB32);
    const bool known = points.width > 0 && points.height > 0;
    const Size size = known ? Size{static_cast<double>(points.width), static_cast<double>(points.height)}
                            : Size{static_cast<double>(image.width()), static_cast<double>(image.height())};
    return Screenshot{Uuid::random(), std::move(image), size, std::nullopt, Clock::now()};
}

std::unique_ptr<Capturer> sessionCapturer(std::function<void(const std::string&)> ownPicture) {
    // Under Xwayland the X display holds the X programs' windows only.
    if (input::SessionEnvironment::fromProcess().wayland())
        return std::make_unique<PortalCapturer>(screen::PortalScreen::Options{}, std::move(ownPicture));
    return std::make_unique<X11Capturer>();
}

namespace {

// The window of this program's toolkit that owns the CLIPBOARD now; none
// when another client owns it (or nobody does, or there is no X display).
std::optional<std::uint32_t> ownClipboardOwner() {
    const auto owner = x11SelectionOwner("CLIPBOARD");
    if (!owner || !owner->ours) return std::nullopt;
    return owner->window;
}

}  // namespace

ToolkitPasteboard::ToolkitPasteboard() {
    watching_ = QGuiApplication::platformName() == QLatin1String("xcb") && changes_.start();
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        wayland_ = input::WaylandClipboard::open();
    auto* clipboard = QGuiApplication::clipboard();
    if (wayland_ || !clipboard) return;
    // The rest of this program writes through the same toolkit clipboard,
    // under the same owner as this tool, which the display's count leaves
    // out as this tool's own echoes: the toolkit tells of those writes.
    processWatch_ = QObject::connect(clipboard, &QClipboard::changed, clipboard, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || writing_) return;
        // The toolkit has let go of this tool's last data: so do we.
        if (!ownData_) releaseOldBytes();
        QClipboard* board = QGuiApplication::clipboard();
        // On an X display the server says who owns it; the toolkit may
        // still think it does after a write the server refused.
        if (watching_ ? ownClipboardOwner().has_value() : board->ownsClipboard()) {
            // The toolkit tells of this tool's own write again as the
            // display's notice of it comes in: the data is still ours.
            if (ownData_ && board->mimeData(QClipboard::Clipboard) == ownData_.data()) return;
            // Before this tool's first write the display's count takes
            // this program's writes as anyone's.
            if (watching_ && ownWrites_ == 0) return;
        } else if (watching_) {
            return;  // another client's change, in the display's count already
        }
        ++processWrites_;
    });
}

ToolkitPasteboard::~ToolkitPasteboard() {
    QObject::disconnect(processWatch_);
    releaseOldBytes();
}

std::int64_t ToolkitPasteboard::changeCount() const {
    if (watching_) return changes_.count() + processWrites_;
    if (!wayland_) return ownWrites_ + processWrites_;
    // The dictation's writes share this process's data-control client and
    // are not other clients' changes; what they leave is seen as this
    // tool's last write no longer being the clipboard.
    if (ownWrites_ > 0 && !lastWriteReplaced_ && !wayland_->holdsLastWrite()) {
        lastWriteReplaced_ = true;
        ++processWrites_;
    }
    return wayland_->changes() + ownWrites_ + processWrites_;
}

ToolkitPasteboard::WriteOutcome ToolkitPasteboard::writeWayland(input::WaylandClipboard& clipboard, Order& order,
                                                               std::uint64_t ticket, const std::string& png,
                                                               const std::string* tiff) {
    // (The toolkit's own copy would name its window's last input serial:
    // the compositor drops it, unheard, when another client has copied
    // since, or the window has had no input at all.)
    std::vector<std::pair<std::string, std::string>> formats{{"image/png", png}};
    if (tiff) formats.emplace_back("image/tiff", *tiff);
    // Copies made side by side may end in either order.
    std::lock_guard guard(order.mutex);
    if (order.landed > ticket) return WriteOutcome::superseded;
    order.landed = ticket;
    return clipboard.write(std::move(formats)) ? WriteOutcome::written : WriteOutcome::refused;
}

void ToolkitPasteboard::landedOnWayland() {
    ++ownWrites_;
    lastWriteReplaced_ = false;
}

void ToolkitPasteboard::releaseOldBytes() {
    if (ownPng_.isEmpty() && ownTiff_.isEmpty()) return;
    runOffUi(
        nullptr, [png = std::exchange(ownPng_, {}), tiff = std::exchange(ownTiff_, {})]() mutable {
            png = {};
            tiff = {};
        },
        [](const Outcome<void>&) {});
}

bool ToolkitPasteboard::writeToolkit(QByteArray png, QByteArray tiff) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    if (!tiff.isNull()) data->setData(QStringLiteral("image/tiff"), tiff);
    writing_ = true;
    ownData_ = data;
    // The toolkit lets go of its last write's data here: the bytes are kept
    // alive by ownPng_ and ownTiff_ until they are let go of off this thread.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    writing_ = false;
    releaseOldBytes();
    ownPng_ = std::move(png);
    ownTiff_ = std::move(tiff);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The toolkit asks for the selection with the time of the last
        // event it handled; a client that took the CLIPBOARD after that
        // keeps it, and the toolkit tells nobody. Only the server knows.
        const auto owner = ownClipboardOwner();
        if (!owner) return false;
        ++ownWrites_;
        if (watching_) changes_.noteOwnWrite(*owner);
        return true;
    }
    ++ownWrites_;
    return true;
}

bool ToolkitPasteboard::writeImage(const std::string& png, const std::optional<std::string>& tiff) {
    const std::uint64_t ticket = ++order_->asked;
    if (wayland_) {
        const bool took = writeWayland(*wayland_, *order_, ticket, png, tiff ? &*tiff : nullptr) ==
                          WriteOutcome::written;
        if (took) landedOnWayland();
        return took;
    }
    {
        std::lock_guard guard(order_->mutex);
        order_->landed = ticket;
    }
    return writeToolkit(QByteArray(png.data(), static_cast<qsizetype>(png.size())),
                        tiff ? QByteArray(tiff->data(), static_cast<qsizetype>(tiff->size())) : QByteArray());
}

void ToolkitPasteboard::writeImageLater(QObject* context, SharedBytes png, SharedBytes tiff,
                                        std::function<void(WriteOutcome)> done) {
    if (!png) {
        done(WriteOutcome::refused);
        return;
    }
    const std::uint64_t ticket = ++order_->asked;
    std::weak_ptr<bool> alive = alive_;
    if (wayland_) {
        // The bytes are copied for the compositor's readers, and its answer
        // waited for, on the executor.
        runOffUi(
            context,
            [clipboard = wayland_, order = order_, ticket, png = std::move(png), tiff = std::move(tiff)] {
                return writeWayland(*clipboard, *order, ticket, *png, tiff.get());
            },
            [this, alive, done = std::move(done)](Outcome<WriteOutcome> outcome) {
                if (alive.expired()) return;
                const WriteOutcome result = outcome.ok() ? *outcome.value : WriteOutcome::refused;
                if (result == WriteOutcome::written) landedOnWayland();
                done(result);
            });
        return;
    }
    struct Forms {
        QByteArray png, tiff;
    };
    runOffUi(
        context,
        [png = std::move(png), tiff = std::move(tiff)] {
            Forms forms;
            forms.png = QByteArray(png->data(), static_cast<qsizetype>(png->size()));
            if (tiff) forms.tiff = QByteArray(tiff->data(), static_cast<qsizetype>(tiff->size()));
            return forms;
        },
        [this, alive, ticket, done = std::move(done)](Outcome<Forms> outcome) {
            if (alive.expired()) return;
            if (!outcome.ok()) {
                done(WriteOutcome::refused);
                return;
            }
            Forms forms = std::move(*outcome.value);
            {
                std::lock_guard guard(order_->mutex);
                if (order_->landed > ticket) {
                    runOffUi(nullptr, [held = std::make_shared<Forms>(std::move(forms))] { *held = {}; },
                             [](const Outcome<void>&) {});
                    done(WriteOutcome::superseded);
                    return;
                }
                order_->landed = ticket;
            }
            done(writeToolkit(std::move(forms.png), std::move(forms.tiff)) ? WriteOutcome::written
                                                                            : WriteOutcome::refused);
        });
}

bool ToolkitPasteboard::observeChanges(QObject* context, std::function<void()> handler) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!watching_ || !clipboard) return false;
    QObject::connect(clipboard, &QClipboard::changed, context, [handler = std::move(handler)](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) handler();
    });
    return true;
}

std::optional<std::string> ToolkitPasteboard::readPng() const {
    auto* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasFormat(QStringLiteral("image/png"))) return std::nullopt;
    const QByteArray bytes = data->data(QStringLiteral("image/png"));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void ToolkitPasteboard::readPngLater(QObject* context, std::function<void(PngRead)> done) {
    if (wayland_) {
        runOffUi(
            context,
            [clipboard = wayland_] { return clipboard->read("image/png", kMaxShotFileBytes, kReadTimeout); },
            [done = std::move(done)](Outcome<input::ClipboardRead> outcome) {
                if (!outcome.ok()) {
                    done({std::nullopt, outcome.message()});
                    return;
                }
                done({std::move(outcome.value->data), std::move(outcome.value->error)});
            });
        return;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        done({readPng(), {}});
        return;
    }
    // The toolkit's own read waits on the UI thread for the owner, and
    // keeps whatever it is sent.
    runOffUi(
        context, [] { return input::readClipboard("image/png", kMaxShotFileBytes, kReadTimeout); },
        [done = std::move(done)](Outcome<input::ClipboardRead> outcome) {
            if (!outcome.ok()) {
                done({std::nullopt, outcome.message()});
                return;
            }
            done({std::move(outcome.value->data), std::move(outcome.value->error)});
        });
}

HotKeyRegistrar::Result X11HotKeys::add(unsigned long keysym, unsigned modifiers, std::function<void()> onPress) {
    const auto r = keys_.add(keysym, modifiers, std::move(onPress));
    return {r.id, r.status};
}

void X11HotKeys::remove(std::uint32_t id) { keys_.remove(id); }

struct CaptureSound::State {
    std::filesystem::path file;
    std::once_flag decoded;
    std::vector<float> samples;  // interleaved
    audio::StreamFormat format;
    std::mutex mutex;
    std::vector<std::shared_ptr<audio::PlaybackStream>> players;

    void decode() {
        try {
            auto audioFile = media::AudioFile::openForReading(file);
            const auto& fmt = audioFile.processingFormat();
            const int channels = std::min(fmt.channelCount(), 2);
            auto buffer = media::PcmBuffer::make(fmt, 4096);
            if (!buffer || channels < 1) return;
            // A cue, not a recording: a few seconds at most.
            const std::size_t limit = static_cast<std::size_t>(fmt.sampleRate() * 5) * channels;
            while (samples.size() < limit) {
                const auto n = audioFile.read(*buffer, 4096);
                if (n == 0) break;
                for (std::uint32_t i = 0; i < n; ++i) {
                    for (int c = 0; c < channels; ++c) samples.push_back(buffer->floatChannelData(c)[i]);
                }
            }
            format = {static_cast<std::uint32_t>(fmt.sampleRate()), static_cast<std::uint8_t>(channels)};
        } catch (const std::exception&) {
            samples.clear();
        }
    }
};

CaptureSound::CaptureSound(std::filesystem::path file) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
}

CaptureSound::~CaptureSound() {
    std::lock_guard guard(state_->mutex);
    state_->players.clear();
}

void CaptureSound::play() {
    // Decoding and connecting to the sound server take milliseconds: not on
    // the caller's (UI) thread.
    exec::Executor::shared().post([state = state_] {
        std::call_once(state->decoded, [&] { state->decode(); });
        if (state->samples.empty()) return;
        auto player = std::make_shared<audio::PlaybackStream>();
        {
            std::lock_guard guard(state->mutex);
            std::erase_if(state->players, [](const auto& p) { return !p->playing(); });
            state->players.push_back(player);
        }
        try {
            player->start("", state->format, state->samples);
        } catch (const std::exception&) {
            // No sound server: the shot is taken all the same.
        }
    });
}

}  // namespace vd::app::shots

/*
 * Lays out the sheet and ties its controls to a playback object that it owns. The buttons and the
 * slider act on that object, whose change signal runs render() to bring the controls back in line
 * with it. Showing the sheet starts its use of the playback and hiding it closes the playback, so
 * the two follow the window's visibility and not the buttons.
 */
#include "app/MeetingWorkspace/Playback/view/ScreenRecordingSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"

namespace vd::app::workspace {

namespace {
// The slider counts in whole steps, so a fraction is scaled both ways with this number: step 250
// seeks to 0.25, and 0.25 puts the handle at 250.
constexpr int kSliderSteps = 1000;
}

ScreenRecordingSheet::ScreenRecordingSheet(std::filesystem::path file, ScreenRecordingPlayback::Opener open,
                                           std::function<void(const std::filesystem::path&)> reveal, QWidget* parent)
    : QDialog(parent), playback_(std::move(file), std::move(open)) {
    setWindowTitle(QStringLiteral("Screen recording"));
    setMinimumSize(744, 470);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    auto* title = new QLabel(QStringLiteral("Screen recording"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(13);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    reveal_ = new PointerButton(QStringLiteral("Show in File Manager"), this);
    // The callback is moved into the connection, which keeps it as long as the sheet lives; an
    // empty one makes the button do nothing.
    connect(reveal_, &QPushButton::clicked, this, [this, reveal = std::move(reveal)] {
        if (reveal) reveal(playback_.file());
    });
    header->addWidget(reveal_);
    done_ = new PointerButton(QStringLiteral("Done"), this);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_);
    column->addLayout(header);

    surface_ = new VideoSurface(this);
    surface_->setMinimumSize(720, 420);
    column->addWidget(surface_, 1);
    error_ = new QLabel(this);
    error_->setAlignment(Qt::AlignCenter);
    column->addWidget(error_);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(12, 8, 12, 12);
    play_ = new PointerButton(this);
    play_->setFixedWidth(36);
    connect(play_, &QPushButton::clicked, &playback_, &ScreenRecordingPlayback::toggle);
    controls->addWidget(play_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSliderSteps);
    slider_->setAccessibleName(QStringLiteral("Position"));
    // Moved by a drag, the keys or a screen reader's steps: each seeks.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int value) { playback_.seekToFraction(static_cast<double>(value) / kSliderSteps); });
    controls->addWidget(slider_, 1);
    time_ = new QLabel(this);
    time_->setFont(Studio::mono(12));
    controls->addWidget(time_);
    column->addLayout(controls);

    connect(&playback_, &ViewModel::changed, this, &ScreenRecordingSheet::render);
    // Runs before the sheet is first shown, so the controls must also draw properly while there is
    // no player yet.
    render();
}

void ScreenRecordingSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    playback_.show();
}

// Reached however the sheet goes away, by Done, by the window's close button or by the page
// replacing it, so closing the playback needs no other place.
void ScreenRecordingSheet::hideEvent(QHideEvent* event) {
    playback_.close();
    QDialog::hideEvent(event);
}

void ScreenRecordingSheet::render() {
    // The cast gives null both when there is no player and when the player delivers no frames, so
    // the surface must accept a null source.
    surface_->setSource(dynamic_cast<VideoFrameSource*>(playback_.player()));
    play_->setText(playback_.playing() ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"));
    play_->setAccessibleName(playback_.playing() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play_->setEnabled(playback_.player() != nullptr);
    slider_->setEnabled(playback_.player() != nullptr);
    // While the user holds the handle the clock must not pull it away. The blocker matters too,
    // since the step is cut to a whole number: 0.4567 becomes 456, and an unblocked move would
    // seek back to 0.456 at every change.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker clockMove(slider_);  // follows the player, seeks nothing
        slider_->setValue(static_cast<int>(playback_.fraction() * kSliderSteps));
    }
    time_->setText(playback_.timeText());
    error_->setVisible(playback_.error().has_value());
    error_->setText(playback_.error().value_or(QString()));
}

}  // namespace vd::app::workspace

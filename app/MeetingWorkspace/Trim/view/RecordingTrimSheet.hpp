#pragma once

// The modal sheet in which the user chooses what of a stored recording to
// keep: the track, start and end fields, a preview of the kept range with
// its transport, and "Keep selection" / "Restore original". It loads when
// shown and stops its preview whenever it closes.

#include <QDialog>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace vd::app::workspace {

class RecordingTrimModel;
class RecordingTrimTimeline;
class VideoSurface;

class RecordingTrimSheet : public QDialog {
public:
    // Made as a dialog of PARENT's window, whatever widget of it is given: a
    // page inside the window may be rebuilt or dropped while the sheet is
    // open, the window stays.
    explicit RecordingTrimSheet(RecordingTrimModel& model, QWidget* parent = nullptr);
    ~RecordingTrimSheet() override;

    // Opens the sheet window-modal, placed centred across its window and
    // below the window's title bar (not where the window manager or the
    // dialog's own guess would put it).
    void present();

    RecordingTrimTimeline* timeline() const { return timeline_; }
    QLineEdit* startField() const { return startField_; }
    QLineEdit* endField() const { return endField_; }
    QAbstractButton* playButton() const { return play_; }
    QAbstractButton* backButton() const { return back_; }
    QAbstractButton* forwardButton() const { return forward_; }
    QAbstractButton* startHereButton() const { return startHere_; }
    QAbstractButton* endHereButton() const { return endHere_; }
    QAbstractButton* restoreButton() const { return restore_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* keepButton() const { return keep_; }
    QLabel* summaryKept() const { return kept_; }
    QLabel* summaryRemoved() const { return removed_; }
    QLabel* warning() const { return warning_; }
    QLabel* notice() const { return notice_; }
    QWidget* card() const { return card_; }
    VideoSurface* video() const { return video_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void commit(QLineEdit* field, bool start);

    // Where the sheet stands: centred over its window, inside its screen.
    void placeOverWindow();

    RecordingTrimModel& model_;
    bool loaded_ = false;
    bool placedFull_ = false;
    RecordingTrimTimeline* timeline_;
    VideoSurface* video_;
    QWidget* card_;
    QLabel* kept_;
    QLabel* removed_;
    QLabel* scaleEnd_;
    QLineEdit* startField_;
    QLineEdit* endField_;
    QAbstractButton* play_;
    QAbstractButton* back_;
    QAbstractButton* forward_;
    QLabel* position_;
    QLabel* total_;
    QAbstractButton* startHere_;
    QAbstractButton* endHere_;
    QLabel* notice_;
    QLabel* warning_;
    QAbstractButton* restore_;
    QAbstractButton* cancel_;
    QAbstractButton* keep_;
};

}  // namespace vd::app::workspace

#pragma once

// The loaded meeting's elapsed and total time, "1:05 / 2:00", the total in
// the muted colour, in monospaced digits so it does not jitter while the
// time runs. Redrawn on every change of the controller or its clock.

#include <QLabel>

namespace vd::app::workspace {

class PlaybackController;

// Known by its type (a lookup of the page's clock among its labels takes
// only this one), so it carries its own meta-object.
class PlaybackTimeLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlaybackTimeLabel(PlaybackController& controller, QWidget* parent = nullptr);

    // What the label reads, without its colours.
    QString plainText() const;

private:
    void render();

    PlaybackController& controller_;
};

}  // namespace vd::app::workspace

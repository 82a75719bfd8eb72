#pragma once

// Tells when a modal dialog of the program opens and when the last one
// closes. The panel's windows stay above every other window, so a dialog of
// ours (a Save dialog) would open partly under them: they step aside while
// one is open. UI thread only.

#include <QObject>

#include <functional>

namespace vd::app::panel {

class ModalDialogWatch : public QObject {
public:
    // CHANGED runs with true when the first modal dialog opens and with
    // false when the last one closes, after the event loop has settled them.
    explicit ModalDialogWatch(std::function<void(bool open)> changed, QObject* parent = nullptr);
    ~ModalDialogWatch() override;

    bool open() const { return open_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void check();

    std::function<void(bool)> changed_;
    bool open_ = false;
};

}  // namespace vd::app::panel

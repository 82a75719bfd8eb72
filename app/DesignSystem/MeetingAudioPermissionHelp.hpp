#pragma once

// The small floating panel that walks the user through enabling meeting
// audio when asking for it did not help. It polls every second and turns
// into its "enabled" form by itself once call audio is available. The
// readings ask the sound server, off the UI thread.

#include <QWidget>

#include "app/core/Permissions.hpp"

class QLabel;
class QPushButton;
class QTimer;

namespace vd::app {

class MeetingAudioPermissionHelpView : public QWidget {
    Q_OBJECT
public:
    explicit MeetingAudioPermissionHelpView(QWidget* parent = nullptr);

    bool isAudioEnabled() const { return enabled_; }
    // The instructions shown when no settings program could be opened.
    QString settingsHelp() const;
    // What the panel says while the sound server does not answer; empty
    // while it does.
    QString serverNotice() const;

public slots:
    // Re-reads whether system audio is available, off the UI thread, and
    // updates the texts. One reading at a time: asked for during one, a
    // single reading follows it.
    void refresh();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Reading {
        bool available = false;
        bool serverSilent = false;
    };
    void read();
    void take(const Reading& reading);
    void apply();

    bool enabled_ = false;
    bool reading_ = false;
    bool readAgain_ = false;
    QLabel* serverNotice_;
    QLabel* icon_;
    QLabel* headline_;
    QLabel* body_;
    QLabel* settingsHelp_;
    QPushButton* openSettings_;
    QPushButton* finish_;
    QTimer* poll_;
};

class MeetingAudioPermissionHelp {
public:
    MeetingAudioPermissionHelp() = delete;

    // Shows the panel, creating it on first use; later calls bring the same
    // panel to the front. Does nothing without a widget application.
    static void show();
    // The panel once created, else nullptr.
    static QWidget* panel();
    // Asks for KIND (Permissions::request); when system audio stays
    // unavailable, the panel walks the user through enabling it. May run
    // off the UI thread: the panel then opens on the UI thread soon after.
    static Permissions::RequestOutcome request(Permissions::Kind kind);
};

}  // namespace vd::app

#pragma once

// The clickable speaker name of the meeting page and the rename card it
// opens: a dot in the speaker's colour and the name; a click opens the
// page's one rename card under it, where the user types a name or picks a
// person of the project.

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace::transcript {

// A speaker's colour derived from the name it goes by, for pages that
// choose none of their own.
AdaptiveColor seededColor(const SpeakerNamingModel& naming, const std::string& key);
// Fills WIDGET's whole rectangle with COLOR, corners rounded by RADIUS.
void fillRounded(QWidget& widget, AdaptiveColor color, double radius);

class SpeakerRenameCard : public QFrame {
    Q_OBJECT
public:
    explicit SpeakerRenameCard(SpeakerNamingModel& naming, QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QLabel* explanation() const { return explanation_; }
    QLineEdit* nameField() const { return field_; }
    StudioButton* saveButton() const { return save_; }
    StudioButton* cancelButton() const { return cancel_; }
    QLabel* linkedLabel() const { return linked_; }
    // The candidate rows shown, in order.
    const std::vector<QAbstractButton*>& rows() const { return rows_; }
    // The line shown instead of rows (loading, error, nobody), if any.
    QLabel* listNote() const { return note_; }
    StudioButton* retryButton() const { return retry_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void renderPeople(const SpeakerPeople& people, const QString& project);

    SpeakerNamingModel& naming_;
    QLabel* title_;
    QLabel* explanation_;
    QLineEdit* field_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* note_ = nullptr;
    StudioButton* retry_ = nullptr;
    QLabel* linked_;
    QLabel* linkIcon_;
    StudioButton* cancel_;
    StudioButton* save_;
    std::vector<QAbstractButton*> rows_;
    std::string renderedKey_;
};

class SpeakerNameControl : public QAbstractButton {
    Q_OBJECT
public:
    SpeakerNameControl(SpeakerNamingModel& naming, std::string key, QString anchor, QWidget* parent = nullptr);
    ~SpeakerNameControl() override;

    // The name shown (cut short with an ellipsis where its row has no room
    // for all of it) and the dot's colour.
    void setSpeaker(const QString& name, AdaptiveColor color);
    AdaptiveColor color() const { return color_; }
    // Names another speaker from another place (a list reusing its rows);
    // false, and nothing changes, while this control's card is open.
    bool retarget(std::string key, QString anchor);
    const std::string& key() const { return key_; }
    const QString& anchor() const { return anchor_; }
    // The open rename card, if this control's card is open.
    SpeakerRenameCard* card() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    // Hides the card's popup and deletes it once the event loop is back.
    void closePopup();

    SpeakerNamingModel& naming_;
    std::string key_;
    QString anchor_;
    AdaptiveColor color_;
    QPointer<QFrame> popup_;
};

}  // namespace vd::app::workspace::transcript

#pragma once

#include <vector>

// The building blocks of the control panel's pages: a scrolling page at
// most 900 wide, a titled card group, a labelled row with a control, an
// eyebrow caption, a hover-highlighted row, a round initials avatar, the
// dictation status pill, the text-field look and the small buttons the
// editing pages share.

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/library/ControlPanel/PanelText.hpp"
#include "app/library/ControlPanel/SaveStatus.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

class QBoxLayout;
class QImage;
class QVBoxLayout;

namespace vd::app::controlpanel {

class ControlPanelModel;

// A vertical scroll area whose content column is at most 900 wide and
// sits at the leading edge; 16 between blocks, 12 below the last.
class StudioPage : public QScrollArea {
    Q_OBJECT
public:
    explicit StudioPage(QWidget* parent = nullptr);
    void addBlock(QWidget* block);
    QWidget* column() const { return column_; }

private:
    QWidget* column_;
    QVBoxLayout* blocks_;
};

// A card with a title (and an optional detail on the right) over a body.
class StudioGroup : public QWidget {
    Q_OBJECT
public:
    explicit StudioGroup(const QString& title, const std::optional<QString>& detail = std::nullopt,
                         QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }
    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* detailLabel() const { return detail_; }

private:
    TokenLabel* title_;
    TokenLabel* detail_ = nullptr;
    QVBoxLayout* body_;
};

// A label with an optional detail under it on the left, a control on the
// right, and an optional hairline above.
class StudioRow : public QWidget {
    Q_OBJECT
public:
    StudioRow(const QString& label, const std::optional<QString>& detail, bool divider, QWidget* control,
              QWidget* parent = nullptr);
    TokenLabel* label() const { return label_; }
    TokenLabel* detail() const { return detail_; }
    bool hasDivider() const { return divider_ != nullptr; }
    void setDetail(const QString& text);

private:
    QWidget* divider_ = nullptr;
    TokenLabel* label_;
    TokenLabel* detail_ = nullptr;
};

// A caption in capitals.
TokenLabel* makeEyebrow(const QString& text, QWidget* parent = nullptr);
// Body text that wraps, in a token colour.
TokenLabel* makeText(const QString& text, double size, AdaptiveColor color, QWidget* parent = nullptr,
                     bool wraps = true);

// A row that shows a soft highlight reaching 8 beyond its content while the
// pointer is over it.
class HoverRow : public QWidget {
    Q_OBJECT
public:
    explicit HoverRow(QWidget* parent = nullptr);
    bool hovered() const { return hover_; }
    // How far the highlight reaches past the content on either side: the
    // row's own side margins, which a HoverList gives back.
    static constexpr int reach = 8;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hover_ = false;
};

// A column of hover rows that reach HoverRow::reach past the column on
// either side, into the card's padding, so that the rows' content lines up
// with the rest of the card while their highlight has room around it.
class HoverList : public QVBoxLayout {
public:
    HoverList() { setSpacing(0); }
    void setGeometry(const QRect& rect) override {
        QVBoxLayout::setGeometry(rect.adjusted(-HoverRow::reach, 0, HoverRow::reach, 0));
    }
};


// A circle in the name's colour with its initials; an image, once loaded,
// covers them clipped to the circle.
class InitialsAvatar : public QWidget {
    Q_OBJECT
public:
    // Loads the image at URL and calls back with it (an empty image on
    // failure); may answer later.
    using ImageLoader = std::function<void(const std::string& url, std::function<void(const QImage&)> done)>;
    InitialsAvatar(const QString& name, double size, const std::optional<std::string>& imageURL,
                   const ImageLoader& loader, QWidget* parent = nullptr);
    ~InitialsAvatar() override;
    QString initials() const { return initials_; }
    double initialsPointSize() const { return size_ * 0.42; }
    bool showsImage() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString initials_;
    double size_;
    std::unique_ptr<QImage> image_;
};

// The dictation status pill of the panel's header and of the meetings'
// hero: what dictation is doing, or else how far the model is. Either model
// may be absent (nothing known of it).
class StatusPillView : public StudioPill {
    Q_OBJECT
public:
    StatusPillView(DictationStatusModel* dictation, SpeechModelStatus* speechModel, QWidget* parent = nullptr);
    void render();

private:
    QPointer<DictationStatusModel> dictation_;
    QPointer<SpeechModelStatus> speechModel_;
};

StudioPill::Tone pillTone(PillTone tone);

// Gives a line edit the pages' field look.
void studioField(QLineEdit* field);
// The field look (ground, border, text and placeholder) for a field of style
// sheet TYPE ("QLineEdit", "QPlainTextEdit"), with EXTRA declarations, in
// whichever look the field is drawn.
void studioFieldLook(QWidget* field, const QString& type, const QString& extra = {});
// A dashed button with a plus, for adding a row.
StudioButton* makeAddButton(const QString& title, QWidget* parent = nullptr);
// A small round glyph button that removes a row.
QAbstractButton* makeRemoveButton(QWidget* parent = nullptr);
// Sets Tab to run through ORDER as given: an editing page's rows, built
// after its buttons, would otherwise come after its save button.
void chainTabs(const std::vector<QWidget*>& order);
// The save button's status pill: hidden while there is nothing to say.
class SaveStatusPill : public StudioPill {
    Q_OBJECT
public:
    explicit SaveStatusPill(QWidget* parent = nullptr);
    void setStatus(SaveStatus status);
};

}  // namespace vd::app::controlpanel

namespace vd::app::controlpanel {

// An on/off switch tinted with the accent while on.
class StudioSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit StudioSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintLook(QPainter& p) const;
};

}  // namespace vd::app::controlpanel

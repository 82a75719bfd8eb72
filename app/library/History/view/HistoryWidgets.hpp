#pragma once

// The small controls the history pages share: the copy button that shows a
// check while its entry is marked copied, a filter chip, and a dictation row
// that reports the pointer and clicks to its page.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <string>

#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app {
class StudioPill;
}

namespace vd::app::history {

// "doc.on.doc", or a check while copied; drawn only while shown, keeping its
// place when not, so a row does not shift as the pointer reaches it.
class CopyButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CopyButton(QWidget* parent = nullptr);
    void setCopied(bool copied);
    bool copied() const { return copied_; }
    void setShown(bool shown);
    bool shown() const { return shown_; }
    QSize sizeHint() const override { return {28, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool copied_ = false;
    bool shown_ = true;
};

// A capsule that filters the list; lit while on.
class FilterChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilterChip(const QString& label, QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

// One dictation of the list: time, text (two lines unless chosen), mode
// pill, application and copy button.
class HistoryRow : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> click;
        std::function<void()> entered;
        std::function<void()> left;
        std::function<void()> copy;
    };
    HistoryRow(const QString& time, const QString& text, const QString& modePill, const QString& app, Handlers handlers,
               QWidget* parent = nullptr);
    void setLook(bool chosen, bool hovered, bool copied);
    bool chosen() const { return chosen_; }
    CopyButton* copyButton() const { return copy_; }
    TokenLabel* textLabel() const { return text_; }
    // The name of the application the text went to; none without one.
    TokenLabel* appLabel() const { return app_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Handlers handlers_;
    TokenLabel* text_;
    TokenLabel* app_ = nullptr;
    CopyButton* copy_;
    bool chosen_ = false;
    bool hovered_ = false;
};

}  // namespace vd::app::history

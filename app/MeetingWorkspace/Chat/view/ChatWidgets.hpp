#pragma once

// The chat's small widgets: an answer's styled text in a text browser that
// grows with its content, the composer's field that grows from one line
// to four, and the starter question chips.

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTextBrowser>

#include <vector>

#include "app/DesignSystem/Studio.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"

class QLabel;

namespace vd::app::workspace {

inline QString chatText(const std::string& text) { return QString::fromStdString(text); }
// "#AARRGGBB" of COLOR under the application's appearance, for style sheets.
QString colorName(const AdaptiveColor& color);
// A 1-point line in the soft hairline colour across its parent.
QWidget* hairlineRule(QWidget* parent);
// A tinted symbol centred in a label.
QLabel* symbolImage(const QString& name, double pointSize, Studio::Weight weight, const AdaptiveColor& color,
                    QWidget* parent);

// A read-only, selectable answer whose height follows its text; links go
// to linkClicked() rather than being followed. Runs are written into the
// document directly (white space and line breaks as written), and a grown
// answer rewrites only from its first changed run, so a streaming answer
// costs what its new text costs.
class AnswerText : public QTextBrowser {
    Q_OBJECT
public:
    explicit AnswerText(QWidget* parent = nullptr);

    // Shows ANSWER with its citations as seek links (only when it changed).
    void setAnswer(const std::string& answer);
    const std::string& answer() const { return answer_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void linkClicked(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTextCharFormat formatOf(const meetings::StyledRun& run) const;
    void fitHeight();
    std::string answer_;
    meetings::StyledText shown_;
    std::vector<int> shownEnds_;  // where each shown run ends (UTF-16)
};

// The composer's text field: Return submits (Shift+Return breaks the
// line); it grows from one to four lines and scrolls beyond.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxLines = 4;
    explicit ComposerField(QWidget* parent = nullptr);

    // The lines the field shows now (1 … maxLines).
    int shownLines() const { return shownLines_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    int heightFor(int lines) const;
    int shownLines_ = 1;
};

// A starter question: accent text on an accent wash, 26 pt high.
class StarterChip : public QAbstractButton {
    Q_OBJECT
public:
    StarterChip(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vd::app::workspace

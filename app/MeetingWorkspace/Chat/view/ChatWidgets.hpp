#pragma once

// The chat's small widgets: an answer's styled text in a text browser that
// grows with its content, the composer's field that grows from one line
// to four, and the starter question chips.

#include <QAbstractButton>
#include <QCursor>
#include <QPlainTextEdit>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include <QLabel>
#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app::workspace {

inline QString chatText(const std::string& text) { return QString::fromStdString(text); }
// A 1-point line in the soft hairline colour across its parent.
QWidget* hairlineRule(QWidget* parent);

// A symbol centred on a rounded tile, both tinted by tokens as it paints;
// no tile without GROUND.
class SymbolTile : public QWidget {
    Q_OBJECT
public:
    SymbolTile(QString name, double pointSize, Studio::Weight weight, AdaptiveColor color,
               std::optional<AdaptiveColor> ground, double radius, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double pointSize_;
    Studio::Weight weight_;
    AdaptiveColor color_;
    std::optional<AdaptiveColor> ground_;
    double radius_;
};

// A question as asked: white text on the primary colour, in a bubble whose
// top right corner is tight; it wraps onto as many lines as it needs.
class QuestionBubble : public QLabel {
    Q_OBJECT
public:
    QuestionBubble(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A read-only, selectable answer; links go to linkClicked() rather than
// being followed. Runs are written into the document directly (white space
// and line breaks as written), and the document is laid out a paragraph at
// a time, only where it shows: an answer up to kFlowBytes grows to its
// full height in the chat's list, a longer one stays kScrolledHeight tall
// and scrolls on its own, so an answer of megabytes costs the UI thread
// what writing it costs, not laying it all out. A growing answer is shown
// by appending: what can no longer change its look (the text up to its last
// citation, or up to a line break with nothing open before it) stays in the
// document as it is, and each update styles and writes again only what came
// after that, a slice at a time, so the UI thread never holds on to one
// update for long. A long paragraph is kept in the document in pieces,
// each cut where a line of it wraps (so it looks whole), and text added at
// its end lays out only its last piece; copied or read back, the pieces
// join again.
class AnswerText : public QPlainTextEdit {
    Q_OBJECT
public:
    // At most this much new text is shown in one pass of the event loop;
    // the rest follows in the next passes.
    static constexpr std::size_t kSliceBytes = 8 * 1024;
    // Text whose look could still change is styled again with each update;
    // past this much it is taken as final (its look then may differ from
    // the whole answer's only for a construct left open that long).
    static constexpr std::size_t kOpenTailBytes = 16 * 1024;
    // Answers up to this size show whole; longer ones scroll in a view of
    // kScrolledHeight.
    static constexpr std::size_t kFlowBytes = 64 * 1024;
    static constexpr int kScrolledHeight = 240;
    // A paragraph's settled text goes into pieces of about this many
    // characters.
    static constexpr int kPieceChars = 2048;

    explicit AnswerText(QWidget* parent = nullptr);

    // Shows ANSWER with its citations as seek links. EDITS counts how often
    // the answer was replaced rather than extended: while it stays the same,
    // an answer no shorter than the one shown extends it, and only its new
    // text is read. Without it, the answer is compared with the one shown.
    void setAnswer(const std::string& answer, std::optional<std::uint64_t> edits = std::nullopt);
    // Bytes of the answer on show, and whether more wait for the next passes.
    std::size_t shownBytes() const { return settled_ + tail_.size(); }
    bool catchingUp() const { return waitingBytes() > 0; }
    // Bytes styled since the answer was last shown from its start: what
    // showing it has cost so far.
    std::size_t styledBytes() const { return styledBytes_; }
    // Whether the answer is past kFlowBytes and scrolls on its own.
    bool scrolls() const { return scrolls_; }
    // Paragraphs laid out now: those shown and those measured for the height.
    int laidOutBlocks() const;
    // The text shown, each paragraph whole (what copying all of it gives).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void linkClicked(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private slots:
    void activateLink(const QString& href);
    void hoverLink(const QString& href);

private:
    QTextCharFormat formatOf(const meetings::StyledRun& run) const;
    // The text and link colours of LOOK, links already shown included.
    void takeLook(Appearance look);
    void startOver();
    void showPending();
    // Cuts the last paragraph's settled text where one of its lines wraps,
    // once it is longer than kPieceChars.
    void cutLongParagraph();
    // Cuts BLOCK's first LIMIT characters where its lines wrap.
    void cutParagraph(const QTextBlock& block, int limit);
    // Joins every paragraph's pieces, and cuts them again at the width
    // shown now.
    void joinPieces();
    void cutAgainAtThisWidth();
    // The document's text from FROM to TO, pieces of a paragraph joined.
    QString textBetween(int from, int to) const;
    void fitHeight();
    // Gives the styled runs that show (all of them while the answer grows
    // to its full height) their looks.
    void styleShown();
    // Gives the styled runs between the document positions FROM and TO
    // their looks.
    void styleSpans(int from, int to);
    struct Span {
        int from, to;              // document positions
        meetings::StyledRun look;  // without its text
        bool styled;
    };
    std::vector<Span> spans_;  // in document order
    bool styling_ = false;
    std::size_t settled_ = 0;  // bytes of the answer shown in their final look
    int settledAt_ = 0;        // where they end in the document
    std::string tail_;         // the answer after them, as shown
    std::string pending_;      // arrived but not shown yet, from pendingAt_ on
    std::size_t pendingAt_ = 0;
    std::size_t waitingBytes() const { return pending_.size() - pendingAt_; }
    std::optional<std::uint64_t> edits_;
    std::string compared_;  // the answer shown, kept only for callers without EDITS
    bool scheduled_ = false;
    bool scrolls_ = false;
    std::size_t styledBytes_ = 0;
    QColor linkColour_;
    QCursor restingCursor_;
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

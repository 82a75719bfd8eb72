/*
 * Shows the library of recorded meetings: a hero bar, notices that come and go, and a card with
 * filter pills above one scrolled list. The constructor builds the fixed widgets once; after that
 * each change signalled by the model runs render(), which refreshes the hero, the list and the
 * delete question in turn. For the list, describeList() takes a snapshot of what would be drawn,
 * and renderList() replaces the content when that differs from the last snapshot and no mouse
 * press is held on it. Clicks call the model, and their effect comes back through the same signal.
 * Search results become cards in batches as the list scrolls, so pendingGroups_, shownGroups_ and
 * the snapshot's cards have to stay in step.
 */
#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <cmath>
#include <QVBoxLayout>

#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/library/view/LibraryViews.hpp"

#include <QBoxLayout>
#include "app/DesignSystem/SearchEscape.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/library/view/LibraryWidgets.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::library {

using Studio::Weight;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A plain button whose face is the layout it holds.
class PlainButton : public QPushButton {
public:
    // The name goes to accessibility alone, not to the button's text, as the words seen are those
    // of the labels inside. listButton() finds such a button by this name.
    PlainButton(const QString& name, QWidget* parent) : QPushButton(parent) {
        setAccessibleName(name);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }
    // QPushButton works out its size from its text and icon, and here it has neither, so the
    // layout's size is used instead. Until a layout is installed the ordinary hint stands in.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }

protected:
    // The labels it holds are its face.
    void paintEvent(QPaintEvent*) override {}
};

// A filter pill, filled in ink when it is the filter shown.
QString pillSheet(bool current, Appearance look) {
    // The current pill swaps the colours: light text on an ink fill. Its border stays one pixel
    // wide but transparent, so a pill keeps its size when it changes state. The radius of 15 is
    // half the fixed height of 30 the pills are given, which makes their ends round.
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: 1px solid %3; "
               "border-radius: 15px; padding: 0 12px; }")
        .arg((current ? Studio::surface : Studio::ink2).resolve(look).name(),
             (current ? Studio::ink : Studio::surface).resolve(look).name(),
             current ? QStringLiteral("transparent") : Studio::hairline.resolve(look).name());
}

// A snippet with each match of the query in bold brand colour. A rich-text
// label made a text document for each of the many size questions a layout
// asks, most of a keystroke's drawing: this one lays its text out once per
// width and keeps it. Its text is the plain snippet.
class SnippetLabel : public QLabel {
public:
    // The matches count in characters while QTextLayout counts in UTF-16 units, so each match is
    // translated through a table of offsets. For "a😀b" the table is 0, 1, 3, 4: a match on the
    // second character alone starts at unit 1 and is 2 units long.
    SnippetLabel(const std::string& snippet, const std::string& query, QFont font, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        // Each character's place in the UTF-16 text, for the marks.
        const auto chars = vd::unicode::characters(snippet);
        std::vector<int> at;
        at.reserve(chars.size() + 1);
        QString text;
        for (const auto& c : chars) {
            at.push_back(static_cast<int>(text.size()));
            text += QString::fromUtf8(c.data(), static_cast<qsizetype>(c.size()));
        }
        // One entry more than there are characters, so that a match reaching the last character
        // still finds an end offset.
        at.push_back(static_cast<int>(text.size()));
        // QLabel keeps the text for text(), which sizeHint() and listTexts() read; what is painted
        // comes from layout_.
        setText(text);
        QTextCharFormat mark;
        mark.setFontWeight(QFont::Bold);
        mark.setForeground(DadezTheme::brand.resolve(parent));
        QList<QTextLayout::FormatRange> formats;
        for (const auto& m : highlights(snippet, query)) {
            // An empty match has nothing to mark, and an end past the table would read outside it.
            // With three characters the table has four entries, so an end of 3 passes and an end
            // of 4 is skipped.
            if (m.start >= m.end || m.end >= at.size()) continue;
            formats.push_back({at[m.start], at[m.end] - at[m.start], mark});
        }
        layout_.setText(text);
        layout_.setFont(font);
        layout_.setFormats(formats);
        QTextOption option;
        // A word longer than the line is split rather than left to run past the label's edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_.setTextOption(option);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return laidOut(width); }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // As wide as the text on one line, but at most 80 average characters. With an average of 6
        // pixels the cap is 480: a text 300 wide asks for 302 and one line, a text 900 wide asks
        // for 480 and the height it wraps to there.
        const int width = std::min(metrics.horizontalAdvance(text()) + 2, metrics.averageCharWidth() * 80);
        return {width, laidOut(width)};
    }
    QSize minimumSizeHint() const override {
        const QFontMetrics metrics(font());
        // Small on purpose: a row can shrink to eight characters' width, and the true height then
        // comes from heightForWidth().
        return {metrics.averageCharWidth() * 8, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The last size question may have been about another width than the one the label got, so
        // the lines are made sure of before drawing. When the widths agree this costs one
        // comparison.
        laidOut(width());
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        layout_.draw(&painter, QPointF(0, 0));
    }

private:
    // The height of the text laid out in WIDTH.
    int laidOut(int width) const {
        // Widths of zero and below are laid out as 1. As laidWidth_ starts at -1, the first call
        // can't mistake the empty cache for a finished layout.
        width = std::max(width, 1);
        if (width == laidWidth_) return height_;
        qreal y = 0;
        layout_.beginLayout();
        // createLine() returns an invalid line once the text is used up, so an empty run of lines
        // ends the loop too. Each line is placed under the heights of those before it.
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout_.endLayout();
        laidWidth_ = width;
        // Rounded up, so the last line isn't cut: 28.4 becomes 29.
        height_ = static_cast<int>(std::ceil(y));
        return height_;
    }

    // Mutable because Qt asks for sizes through const methods, and laidOut() fills this cache
    // while answering them. The lines in the layout, the width and the height belong together and
    // change together.
    mutable QTextLayout layout_;
    mutable int laidWidth_ = -1;
    mutable int height_ = 0;
};

}  // namespace

// Everything the list card's widgets are made from, bar which meeting is
// loaded and playing (kept up on the rows in place): two equal ones show
// the same list.
struct MeetingsLibraryView::ShownList {
    // describeList() picks one of these and renderList() builds the matching page. A new kind
    // needs a place in both.
    enum class Kind { emptyLibrary, savingMeeting, listingFailed, rows, search, emptyMatches };
    struct Row {
        StoredMeeting meeting;
        bool selected = false;
        std::vector<LibraryPerson> people;
        TalkPrint print;
        // Tells whether there is a frame to show, not which one. It turns true once a frame is
        // there, and that difference is enough to have the list built again.
        bool poster = false;
        bool operator==(const Row&) const = default;
    };
    struct Section {
        std::string title;
        std::vector<Row> rows;
        bool operator==(const Section&) const = default;
    };
    struct Unreadable {
        UnreadableRecord record;
        std::string subtitle;
        std::string detail;
        bool operator==(const Unreadable&) const = default;
    };
    Kind kind = Kind::emptyLibrary;
    std::optional<ListingFailure> failure;
    std::string query;
    bool selecting = false;
    std::vector<Section> sections;
    std::vector<Unreadable> unreadable;
    std::optional<PageInfo> pager;
    // The words of a search card that come from more than its results:
    // the time said from now, the speakers' initials (their ordinals, the
    // account).
    struct Card {
        std::string subtitle;
        // One entry per hit, in the order of the group's hits, since appendSearchCards() reads
        // them by the hit's index. A hit without initials still takes its place, as an empty
        // optional.
        std::vector<std::optional<std::string>> initials;
        bool operator==(const Card&) const = default;
    };
    // Of the search results (kept apart, as the view's own), those words of
    // the cards made so far.
    std::vector<Card> cards;
    // Compares member by member, so a field added here is compared without further work. The build
    // methods read the model afresh rather than this struct: whatever they draw needs a
    // counterpart here, or a change in it would leave the old list standing.
    bool operator==(const ShownList&) const = default;

    // Used both for the card being made and for the snapshot compared with it, so the two can't
    // word the same thing differently.
    static Card words(const MeetingsLibraryModel& model, const SearchGroup& group) {
        Card card{subtitle(group.meeting, model.now(), model.zone()), {}};
        for (const auto& hit : group.hits) card.initials.push_back(model.speakerInitials(group.meeting, hit.speakerKey));
        return card;
    }
    // Both ends of both lists are given to std::equal, so lists of different lengths are unequal
    // instead of being read past the shorter one. Order counts: the same groups in another order
    // are another list.
    static bool sameResults(const std::vector<SearchGroup>& a, const std::vector<SearchGroup>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SearchGroup& x, const SearchGroup& y) {
            return x.total == y.total && x.hits == y.hits && x.meeting == y.meeting;
        });
    }
};

// Builds what lasts as long as the view; afterwards only the content of scroll_ and the delete
// card are made anew. The model is held by reference and must outlive the view.
MeetingsLibraryView::MeetingsLibraryView(MeetingsLibraryModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Meetings"));
    auto* column = new QVBoxLayout(this);
    // The window's room has its own margins; the page sits flush in it, as
    // the control panel does, so the header does not shift between them.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Hero: title and counts, the search field, the record button.
    auto* hero = new RoundedPanel(Studio::bar, 18, Studio::barEdge, this);
    auto* heroRow = new QHBoxLayout(hero);
    heroRow->setContentsMargins(22, 18, 22, 18);
    heroRow->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(libraryLabel(QStringLiteral("Meetings"), 26, Weight::bold, Studio::barInk, hero));
    stats_ = libraryLabel({}, 13, Weight::regular, Studio::barMuted, hero);
    // The label's text has no say in its width: it takes what the row leaves it. renderHero() can
    // then choose the wording from that width without the choice changing the width again, and the
    // event filter has it choose anew at each resize.
    stats_->setMinimumWidth(0);
    stats_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stats_->installEventFilter(this);
    titles->addWidget(stats_);
    heroRow->addLayout(titles, 1);
    // The window places the transport pill of a running recording or
    // playback here (the hero is the window's top bar on this surface).
    auto* transport = new QWidget(hero);
    transport->setObjectName(QStringLiteral("transportSlot"));
    auto* transportRow = new QHBoxLayout(transport);
    transportRow->setContentsMargins(0, 0, 0, 0);
    heroRow->addWidget(transport);
    // And the dictation status pill, always.
    auto* status = new QWidget(hero);
    status->setObjectName(QStringLiteral("dictationStatusSlot"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    heroRow->addWidget(status);
    auto* field = new RoundedPanel(Studio::barField, 12, Studio::barHair, hero);
    // In a half-width tile (sway's) the field gives way first, so that the
    // record button stays whole and nothing scrolls sideways.
    field->setMinimumWidth(120);
    field->setMaximumWidth(320);
    field->setFixedHeight(42);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(14, 0, 14, 0);
    fieldRow->setSpacing(8);
    auto* glass = new QLabel(field);
    glass->setPixmap(
        symbolPixmap(QStringLiteral("magnifyingglass"), 13, Weight::regular, Studio::barMuted.resolve(this)));
    fieldRow->addWidget(glass);
    search_ = new QLineEdit(field);
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("Search everything that was said"));
    search_->setAccessibleName(QStringLiteral("Search everything that was said"));
    search_->setFont(Studio::font(14));
    search_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(Studio::barInk.resolve(this).name()));
    // The placeholder is drawn on the dark field in both looks: the bar's
    // muted text, not the window's.
    QPalette searchPalette = search_->palette();
    searchPalette.setColor(QPalette::PlaceholderText, Studio::barMuted.resolve(this));
    search_->setPalette(searchPalette);
    // Narrower than its placeholder (a narrow window gives the field its
    // least width), the field shows the placeholder cut short with an
    // ellipsis rather than clipped.
    search_->setMinimumWidth(0);
    fieldRow->addWidget(search_, 1);
    auto* clear = new QPushButton(field);
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setIcon(
        symbolPixmap(QStringLiteral("xmark.circle.fill"), 13, Weight::regular, Studio::barMuted.resolve(this)));
    clear->setAccessibleName(QStringLiteral("Clear search"));
    clear->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The field isn't emptied here. The model's query is cleared, and renderHero() copies it back
    // into the field, so the model stays the one place that holds the query.
    connect(clear, &QPushButton::clicked, this, [this] { model_.setQuery({}); });
    clearSearch_ = clear;
    fieldRow->addWidget(clear);
    // The field takes room up to its widest before the titles do.
    heroRow->addWidget(field, 1);
    // textEdited is sent for the user's edits and not for setText(), so the text renderHero()
    // writes into the field doesn't come back as a new query.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.setQuery(t.toStdString()); });
    new SearchEscape(search_, [this] { model_.setQuery({}); });
    record_ = new StudioButton(StudioButton::Kind::record, 44, QStringLiteral("Record a meeting"), hero);
    record_->setAccessibleName(QStringLiteral("Record a meeting"));
    connect(record_, &QAbstractButton::clicked, this, [this] { model_.startRecording(); });
    heroRow->addWidget(record_);
    column->addWidget(hero);

    // Notices.
    banner_ = new RoundedPanel(Studio::accentWash, 18, std::nullopt, this);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(18, 14, 18, 14);
    bannerRow->setSpacing(14);
    bannerRow->addWidget(new BuddyMark(30, false, banner_));
    auto* bannerText = new QVBoxLayout;
    bannerText->setSpacing(2);
    // The notices' lines wrap in a narrow window rather than widen it.
    bannerTitle_ = libraryLabel({}, 14.5, Weight::semibold, Studio::ink, banner_);
    bannerTitle_->setWordWrap(true);
    bannerText->addWidget(bannerTitle_);
    auto* bannerSubtitle =
        libraryLabel(QString::fromUtf8(kDetectionSubtitle), 12.5, Weight::regular, Studio::ink2, banner_);
    bannerSubtitle->setWordWrap(true);
    bannerText->addWidget(bannerSubtitle);
    bannerRow->addLayout(bannerText, 1);
    auto* ignore = new StudioButton(StudioButton::Kind::outline, 36, QStringLiteral("Ignore"), banner_);
    connect(ignore, &QAbstractButton::clicked, this, [this] { model_.ignoreDetection(); });
    bannerRow->addWidget(ignore);
    auto* recordIt = new StudioButton(StudioButton::Kind::stop, 36, QStringLiteral("Record it"), banner_);
    connect(recordIt, &QAbstractButton::clicked, this, [this] { model_.startRecording(); });
    bannerRow->addWidget(recordIt);
    column->addWidget(banner_);

    // Like the other notices, this panel stays in the column for good and renderHero() shows or
    // hides it. A hidden widget takes no room in a box layout, so the list moves up into the
    // space.
    saved_ = new RoundedPanel(Studio::successSoft, 14, std::nullopt, this);
    auto* savedRow = new QHBoxLayout(saved_);
    savedRow->setContentsMargins(18, 12, 18, 12);
    savedRow->setSpacing(10);
    auto* tick = new QLabel(saved_);
    tick->setPixmap(
        symbolPixmap(QStringLiteral("checkmark.circle.fill"), 14, Weight::regular, Studio::successDot.resolve(this)));
    savedRow->addWidget(tick);
    auto* savedText = libraryLabel(QString::fromUtf8(kSavedNotice), 13.5, Weight::regular, Studio::successInk, saved_);
    savedText->setWordWrap(true);
    savedRow->addWidget(savedText, 1);
    column->addWidget(saved_);

    // A stopped meeting whose record could not be written is not saved: the
    // reason stands where the saved line would.
    saveFailed_ = new RoundedPanel(Studio::warnSoft, 14, std::nullopt, this);
    auto* failedRow = new QHBoxLayout(saveFailed_);
    failedRow->setContentsMargins(18, 12, 18, 12);
    failedRow->setSpacing(10);
    auto* failedWarn = new QLabel(saveFailed_);
    failedWarn->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, Weight::regular,
                                       Studio::warnDot.resolve(this)));
    failedRow->addWidget(failedWarn);
    saveFailedText_ = libraryLabel(QString(), 13.5, Weight::regular, Studio::warnInk, saveFailed_);
    saveFailedText_->setWordWrap(true);
    failedRow->addWidget(saveFailedText_, 1);
    column->addWidget(saveFailed_);

    audioCard_ = new RoundedPanel(Studio::warnSoft, 14, std::nullopt, this);
    auto* audioRow = new QHBoxLayout(audioCard_);
    audioRow->setContentsMargins(18, 12, 18, 12);
    audioRow->setSpacing(12);
    auto* warn = new QLabel(audioCard_);
    warn->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, Weight::regular,
                                 Studio::warnDot.resolve(this)));
    audioRow->addWidget(warn);
    auto* audioText = new QVBoxLayout;
    audioText->setSpacing(2);
    audioText->addWidget(
        libraryLabel(QString::fromUtf8(kMeetingAudioTitle), 14, Weight::semibold, Studio::warnInk, audioCard_));
    auto* audioMessage =
        libraryLabel(QString::fromUtf8(kMeetingAudioMessage), 12.5, Weight::regular, Studio::warnInk, audioCard_);
    audioMessage->setWordWrap(true);
    audioText->addWidget(audioMessage);
    audioRow->addLayout(audioText, 1);
    auto* enable = new StudioButton(StudioButton::Kind::dark, 36, QString::fromUtf8(kMeetingAudioTitle), audioCard_);
    connect(enable, &QAbstractButton::clicked, this, [this] { model_.enableMeetingAudio(); });
    audioRow->addWidget(enable);
    column->addWidget(audioCard_);

    // Notices of what failed, each until dismissed: a warning, the text, and
    // a Dismiss button.
    const auto addFailureNotice = [this, column](QLabel*& text, void (MeetingsLibraryModel::*dismissIt)()) {
        auto* card = new RoundedPanel(Studio::warnSoft, 14, std::nullopt, this);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(18, 12, 18, 12);
        row->setSpacing(12);
        auto* warn = new QLabel(card);
        warn->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, Weight::regular,
                                     Studio::warnDot.resolve(this)));
        row->addWidget(warn);
        // Handed back through the reference, so that the caller's member points at this label and
        // renderHero() can fill in the reason later.
        text = libraryLabel(QString(), 13.5, Weight::regular, Studio::warnInk, card);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* dismiss = new StudioButton(StudioButton::Kind::quiet, 30, QStringLiteral("Dismiss"), card);
        dismiss->setAccessibleName(QStringLiteral("Dismiss"));
        // Captures the member pointer by value and leaves out the label reference, as the click
        // comes long after this lambda has returned.
        connect(dismiss, &QAbstractButton::clicked, this, [this, dismissIt] { (model_.*dismissIt)(); });
        row->addWidget(dismiss);
        column->addWidget(card);
        return card;
    };
    revealCard_ = addFailureNotice(revealText_, &MeetingsLibraryModel::dismissRevealFailure);
    deleteFailedCard_ = addFailureNotice(deleteFailedText_, &MeetingsLibraryModel::dismissDeleteFailure);

    // The list card: filter row, then the list.
    auto* card = new RoundedPanel(Studio::surface, 18, Studio::surfaceEdge, this);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    auto* filters = new QWidget(card);
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(22, 18, 22, 8);
    filterRow->setSpacing(6);
    for (Filter f : kFilters) {
        auto* pill = new QPushButton(filters);
        pill->setCheckable(true);
        pill->setCursor(Qt::PointingHandCursor);
        pill->setFixedHeight(30);
        pill->setFont(Studio::font(13));
        connect(pill, &QPushButton::clicked, this, [this, f, pill] {
            // A click toggles the pill; only the filter shown decides it,
            // so pressing the shown one again leaves it on.
            model_.setFilter(f);
            pill->setChecked(model_.filter() == f);
        });
        // Styled again whenever the look changes, in the state it has then.
        followLook(pill, [](QWidget* w, Appearance look) {
            // The cast holds because the widget handed over is the pill itself, a QPushButton. Its
            // checked state is read at the time of the change, not when the callback was set up.
            auto* button = static_cast<QPushButton*>(w);
            button->setStyleSheet(pillSheet(button->isChecked(), look));
        });
        pills_[f] = pill;
        filterRow->addWidget(pill);
    }
    filterRow->addStretch();
    // Shown by renderHero() while something is selected; the counts on its label and its delete
    // button are written there too.
    selectionBar_ = new QWidget(filters);
    auto* selectionRow = new QHBoxLayout(selectionBar_);
    selectionRow->setContentsMargins(0, 0, 0, 0);
    selectionRow->setSpacing(10);
    selectionLabel_ = libraryLabel({}, 13, Weight::semibold, Studio::ink, selectionBar_);
    selectionRow->addWidget(selectionLabel_);
    auto* clearSelection = new StudioButton(StudioButton::Kind::quiet, 30, QStringLiteral("Clear"), selectionBar_);
    connect(clearSelection, &QAbstractButton::clicked, this, [this] { model_.clearSelection(); });
    selectionRow->addWidget(clearSelection);
    auto* deleteSelection = new StudioButton(StudioButton::Kind::stop, 30, {}, selectionBar_);
    deleteSelection->setSymbol(QStringLiteral("trash"));
    connect(deleteSelection, &QAbstractButton::clicked, this, [this] { model_.deleteSelection(); });
    deleteSelection_ = deleteSelection;
    selectionRow->addWidget(deleteSelection);
    filterRow->addWidget(selectionBar_);
    cardColumn->addWidget(filters);
    scroll_ = new QScrollArea(card);
    // The content takes the viewport's width, so it scrolls up and down only, and the wrapped
    // texts get their height from the width they really have.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false);
    cardColumn->addWidget(scroll_, 1);
    // Two signals, for two ways of nearing the end: the user scrolls, or the range changes because
    // the window or the content changed size. The second also covers a first batch too short to
    // fill the view, where there is nothing to scroll and the value would not change.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { moreSearchCardsIfNear(); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { moreSearchCardsIfNear(); });
    column->addWidget(card, 1);

    // Connected once all widgets exist, since render() touches nearly all of them. The direct call
    // after it draws the state the model has already, which no signal would announce.
    connect(&model_, &ViewModel::changed, this, &MeetingsLibraryView::render);
    render();
}

// Defined here because ShownList is complete only in this file, and the unique pointer holding it
// needs the complete type to delete it.
MeetingsLibraryView::~MeetingsLibraryView() = default;

QAbstractButton* MeetingsLibraryView::recordButton() const { return record_; }
// Null unless the list shows the empty library, as renderList() clears the pointer whenever it
// replaces the content.
QAbstractButton* MeetingsLibraryView::emptyLibraryRecordButton() const { return emptyRecord_.data(); }

void MeetingsLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshed at each showing and not just once, so a view that was hidden for a while asks the
    // model again. It is the same call the "Try again" button makes.
    model_.refresh();
}

void MeetingsLibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrow window (a half-width tile) takes in the hero's margins, so
    // that the record button stays whole there and the page does not
    // scroll sideways.
    const bool narrow = width() < 720;
    // The hero panel isn't kept as a member; it is reached as the record button's parent, whose
    // layout is the hero's row. Moving the button into another container would make this change
    // the wrong margins.
    if (auto* hero = record_ ? qobject_cast<QBoxLayout*>(record_->parentWidget()->layout()) : nullptr) {
        const int side = narrow ? 14 : 22;
        // The left margin tells which of the two settings is in place, so the layout is disturbed
        // only when the width crosses the limit: 719 gives 14 and 10, 720 gives 22 and 16.
        if (hero->contentsMargins().left() != side) {
            hero->setContentsMargins(side, 18, side, 18);
            hero->setSpacing(narrow ? 10 : 16);
        }
    }
    renderHero();
}

// Runs for each change in the model, however small, so its three parts first compare with what is
// shown and leave alone what is the same. The hero comes before the list, which is why a newly
// built empty page has to set its own button's state.
void MeetingsLibraryView::render() {
    renderHero();
    renderList();
    presentDelete();
}

// Watches without taking part: each event is passed on through the base class, so buttons and rows
// still get their presses. It serves two kinds of object, the counts label for its resizes and the
// list's widgets for their presses.
bool MeetingsLibraryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stats_) {
        if (event->type() == QEvent::Resize) renderHero();
        return QWidget::eventFilter(watched, event);
    }
    // The list's buttons and rows: a left press held on one of them keeps
    // the list as it is until it is let go.
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
        type == QEvent::MouseButtonRelease) {
        // The three types tested above are all mouse events, which makes the cast valid. Other
        // buttons than the left neither hold the list nor let it go.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (type == QEvent::MouseButtonRelease) {
                pressHeld_ = false;
                pressedOn_ = nullptr;
                // The release reaches its button first; the list owed is
                // made after it.
                if (listOwed_) {
                    // Queued, because a filter runs before the widget it watches gets the event.
                    // Building the list at once would replace the button before its release
                    // arrived, and its click would be lost.
                    QMetaObject::invokeMethod(
                        this, [this] {
                            // Asked again, as another change may have built the list or made it
                            // unnecessary between the release and this call.
                            if (listOwed_) renderList();
                        },
                        Qt::QueuedConnection);
                }
            } else {
                // Double clicks count as presses because Qt sends the second press of a pair as
                // MouseButtonDblClick in place of MouseButtonPress.
                pressHeld_ = true;
                // Remembered so that renderList() can tell when the pressed widget is hidden or
                // gone, in which case no release may come to end the hold.
                pressedOn_ = qobject_cast<QWidget*>(watched);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Of the counts, say the full line takes 300 pixels and the compact one 180. A room of 320 shows
// the full line, 200 the compact one, and 150 the compact one cut short; in the last two cases the
// tooltip holds the full line.
void MeetingsLibraryView::renderHero() {
    // The full counts when they fit, else the compact ones; in a window
    // narrower still, those cut short with an ellipsis, whole in the tooltip.
    const QString full = qs(model_.heroStats(false));
    const int room = stats_->width();
    // A room of zero means the label has no width yet. The full line is taken then, and the resize
    // that gives it a width brings this method back.
    const bool fits = room <= 0 || stats_->fontMetrics().horizontalAdvance(full) <= room;
    QString shown = fits ? full : qs(model_.heroStats(true));
    if (stats_->isVisible() && room > 0 && stats_->fontMetrics().horizontalAdvance(shown) > room)
        shown = stats_->fontMetrics().elidedText(shown, Qt::ElideRight, room);
    if (stats_->text() != shown) stats_->setText(shown);
    stats_->setToolTip(shown == full ? QString() : full);
    // Written only when they differ. While the user types, the field and the model agree already,
    // and setText() would throw the cursor to the end of the text at each key.
    if (search_->text().toStdString() != model_.query()) search_->setText(qs(model_.query()));
    clearSearch_->setVisible(!model_.query().empty());
    record_->setEnabled(!model_.recordingUnderWay());
    record_->setToolTip(qs(model_.recordToolTip()));
    banner_->setVisible(model_.showsDetectionBanner());
    // The title is written while there is a detected meeting to name; otherwise the old words
    // simply stay on the banner.
    if (model_.detectedMeeting()) {
        bannerTitle_->setText(qs(*model_.detectedMeeting()) + QStringLiteral(" looks like it's in a meeting"));
    }
    saved_->setVisible(model_.showsSavedNotice());
    const auto saveFailure = model_.saveFailureNotice();
    saveFailed_->setVisible(saveFailure.has_value());
    if (saveFailure && saveFailedText_->text() != qs(*saveFailure)) saveFailedText_->setText(qs(*saveFailure));
    audioCard_->setVisible(model_.showsMeetingAudioCard());
    const auto& revealFailure = model_.revealFailure();
    revealCard_->setVisible(revealFailure.has_value());
    if (revealFailure && revealText_->text() != qs(*revealFailure)) revealText_->setText(qs(*revealFailure));
    const auto& deleteFailure = model_.deleteFailure();
    deleteFailedCard_->setVisible(deleteFailure.has_value());
    if (deleteFailure && deleteFailedText_->text() != qs(*deleteFailure)) deleteFailedText_->setText(qs(*deleteFailure));
    renderEmptyRecord();
    const int local = model_.localOnlyCount();
    for (auto [f, pill] : pills_) {
        const bool current = f == model_.filter();
        const QString text = qs(pillText(f, local));
        if (pill->text() != text) pill->setText(text);
        // Restyling is costly: only when the pill changes state. What it
        // was drawn as is kept apart from its checked state, which a click
        // has already turned by the time the filter changes.
        const QVariant drawn = pill->property("drawnCurrent");
        // Set before the early exit below, because a click may have turned the checked state of a
        // pill whose drawn state is still right.
        pill->setChecked(current);
        // A property not yet set is an invalid QVariant, so the first pass styles each pill,
        // current or not. From then on a change of filter restyles two pills: the one left and the
        // one entered.
        if (drawn.isValid() && drawn.toBool() == current) continue;
        pill->setProperty("drawnCurrent", current);
        pill->setFont(Studio::font(13, current ? Weight::semibold : Weight::regular));
        pill->setStyleSheet(pillSheet(current, DadezAppearance::effective(pill)));
    }
    const auto selected = model_.selectedMeetings().size();
    selectionBar_->setVisible(!model_.selection().empty());
    selectionLabel_->setText(QStringLiteral("%1 selected").arg(selected));
    deleteSelection_->setText(QStringLiteral("Delete %1").arg(selected));
    deleteSelection_->setAccessibleName(QStringLiteral("Delete %1").arg(selected));
}

// Decides what the list should show, without touching a widget. The cases are tried in order: a
// folder that can't be listed, nothing there, a search or a filter without matches, then rows. The
// results of a search go out through the parameter, which stays empty in the other cases, so that
// they needn't be searched for twice.
MeetingsLibraryView::ShownList MeetingsLibraryView::describeList(std::vector<SearchGroup>& groups) const {
    using Kind = ShownList::Kind;
    ShownList shown;
    // A folder that cannot be listed says so, whatever the query: it is
    // not an empty library, and nothing in it can be searched.
    if (model_.listingFailure()) {
        shown.kind = Kind::listingFailed;
        shown.failure = model_.listingFailure();
        return shown;
    }
    // Both must be empty: a folder holding nothing but unreadable records is not an empty library.
    // The kind stays at its default, emptyLibrary, unless a meeting is being saved.
    if (model_.meetings().empty() && model_.unreadable().empty()) {
        // The meeting just stopped is on its way to the folder: the library
        // says so rather than that it holds none.
        if (model_.savingMeeting()) shown.kind = Kind::savingMeeting;
        return shown;
    }
    const auto now = model_.now();
    // Without meetings only unreadable records are left at this point, and they are shown whatever
    // the query. With meetings, rows need no search under way and something passing the filter:
    // five meetings of which the filter passes none lead to emptyMatches.
    const bool rows = model_.meetings().empty() || (!model_.searching() && !model_.visible().empty());
    if (!rows) {
        shown.query = model_.query();
        shown.kind = Kind::emptyMatches;
        // Not searching, so it was the filter that left nothing; a search without results ends in
        // the same kind just below.
        if (!model_.searching()) return shown;
        groups = model_.searchGroups();
        if (groups.empty()) return shown;
        shown.kind = Kind::search;
        // Only the cards made so far: the rest are made from the results
        // when the list scrolls to them.
        const std::size_t made = shownList_ ? std::min(shownList_->cards.size(), groups.size()) : 0;
        // Comparing like with like: if 20 cards are made out of 45 results, 20 are worded here and
        // match the 20 recorded. If the new results number 12, only 12 are worded and the lists
        // differ.
        for (std::size_t i = 0; i < made; ++i) shown.cards.push_back(ShownList::words(model_, groups[i]));
        return shown;
    }
    shown.kind = Kind::rows;
    shown.selecting = !model_.selection().empty();
    const auto& posters = model_.posterFrames();
    for (const auto& section : model_.pageSections()) {
        ShownList::Section s{section.title, {}};
        for (const auto& meeting : section.meetings) {
            const auto poster = posters.find(meeting.id);
            // A poster counts when the meeting has video and its entry holds a frame. An entry
            // without a value counts as none, and the end test comes first so that a missing entry
            // isn't read.
            s.rows.push_back({meeting, model_.selection().contains(meeting.id), model_.people(meeting),
                              model_.talkPrint(meeting.id),
                              hasVideo(meeting) && poster != posters.end() && poster->second.has_value()});
        }
        shown.sections.push_back(std::move(s));
    }
    for (const auto& record : model_.visibleUnreadable())
        shown.unreadable.push_back(
            {record, unreadableSubtitle(record, now, model_.zone()), unreadableDetail(model_.remains(record))});
    // buildRows() makes the same test before it draws the arrows; the two have to agree, or the
    // pager could change without the list being built again.
    if (model_.visible().size() > static_cast<std::size_t>(kPageSize)) shown.pager = model_.currentPage();
    return shown;
}

// Ends in one of three ways. Nothing differs: the rows refresh their playback state and stay.
// Something differs while a press is held: the new list is owed, and eventFilter() calls again
// after the release. Otherwise the content is built anew and replaces the old.
void MeetingsLibraryView::renderList() {
    std::vector<SearchGroup> groups;
    auto shown = std::make_unique<ShownList>(describeList(groups));
    // A press let go without a release seen (its widget hidden or gone)
    // holds the list no longer.
    if (pressHeld_ && (!pressedOn_ || !pressedOn_->isVisible())) pressHeld_ = false;
    // The results themselves are compared with pendingGroups_, since the snapshot holds just the
    // words of the cards made. Without the second half, a change in a result further down would go
    // unnoticed.
    const bool same = shownList_ && *shownList_ == *shown &&
                      (shown->kind != ShownList::Kind::search || ShownList::sameResults(groups, pendingGroups_));
    // Clears the debt as well: the model may have gone back to what is shown while the press was
    // held, and then there is nothing left to make.
    if (same) {
        listOwed_ = false;
        updateRowsInPlace();
        return;
    }
    if (pressHeld_) {
        listOwed_ = true;
        updateRowsInPlace();
        return;
    }
    listOwed_ = false;
    // Copied out first, because the snapshot is moved away on the next line and shown is null
    // after that.
    const auto kind = shown->kind;
    // Stored before the build and not after it, since appendSearchCards(), called from
    // buildSearch(), records each card it makes in this snapshot.
    shownList_ = std::move(shown);
    // Filled in as the cards are made.
    shownList_->cards.clear();
    // Cleared along with the pending results, so that a scroll bar signal sent while the content
    // is being exchanged finds no search page to add cards to. buildSearch() sets them again when
    // there is one.
    searchBox_ = nullptr;
    searchColumn_ = nullptr;
    // The old content goes later; its button is no longer the list's.
    emptyRecord_ = nullptr;
    pendingGroups_.clear();
    shownGroups_ = 0;
    QWidget* next = nullptr;
    switch (kind) {
        case ShownList::Kind::emptyLibrary: next = buildEmptyLibrary(); break;
        case ShownList::Kind::savingMeeting: next = buildSavingMeeting(); break;
        case ShownList::Kind::listingFailed: next = buildListingFailed(); break;
        case ShownList::Kind::rows: next = buildRows(); break;
        case ShownList::Kind::search: next = buildSearch(std::move(groups)); break;
        case ShownList::Kind::emptyMatches: next = buildEmptyMatches(); break;
    }
    // Watched before it is put on screen, so that the first press on the new content is already
    // seen.
    watchPresses(next);
    // The old content may hold the button whose click led here.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    // Set before setWidget(), which may change the scroll range at once. The handler compares
    // content_ with searchBox_ to tell whether a search page is up, so it must see the new content
    // by then.
    content_ = next;
    scroll_->setWidget(next);
    // The card shows through the list.
    next->setAutoFillBackground(false);
}

// Brings up to date what the snapshot leaves out: which meeting is loaded and playing. On pages
// without rows there is nothing to do. The rows stay the same objects, which is what keeps a held
// press alive.
void MeetingsLibraryView::updateRowsInPlace() {
    for (auto* row : rows()) row->showPlayback();
}

// Goes through the whole tree below the root, but not the root itself. Widgets may be passed
// twice, once with their card and once with the page; Qt keeps a filter once per object, so a
// press is still seen once.
void MeetingsLibraryView::watchPresses(QWidget* root) {
    for (auto* button : root->findChildren<QAbstractButton*>()) button->installEventFilter(this);
    for (auto* row : root->findChildren<LibraryMeetingRow*>()) {
        row->installEventFilter(this);
        // The thumbnail is a widget of its own and gets the presses made on it before the row
        // would.
        if (row->thumbnail()) row->thumbnail()->installEventFilter(this);
    }
}

// Lays out the page the model is on: sections with their rows, then the unreadable records, then
// the arrows if there is more than one page.
QWidget* MeetingsLibraryView::buildRows() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(2);
    bool first = true;
    for (const auto& section : model_.pageSections()) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, first ? 6 : 18, 12, 4);
        header->setSpacing(8);
        auto* title =
            libraryLabel(qs(vd::unicode::uppercased(section.title)), 12, Weight::semibold, Studio::muted, box);
        // The label shows the title in capitals; its accessible name keeps the title as it was
        // written.
        title->setAccessibleName(qs(section.title));
        header->addWidget(title);
        header->addWidget(libraryLabel(qs(sectionLine(section.meetings)), 12, Weight::regular, Studio::muted, box));
        header->addStretch();
        column->addLayout(header);
        for (const auto& meeting : section.meetings) {
            column->addWidget(new LibraryMeetingRow(model_, meeting, box));
            // Asked for as each row is made. Once posterFrames() holds a frame for the meeting,
            // its row in the snapshot differs and the next render builds the list again with it.
            model_.loadPoster(meeting);
        }
        first = false;
    }
    // Still true when no section came before, and the heading of the unreadable records then gets
    // the smaller gap of 6 at the top instead of 18.
    addUnreadableRows(column, box, first);
    if (model_.visible().size() > static_cast<std::size_t>(kPageSize)) {
        const auto info = model_.currentPage();
        auto* pager = new QHBoxLayout;
        pager->setContentsMargins(0, 12, 0, 0);
        pager->setSpacing(12);
        pager->addStretch();
        MeetingsLibraryModel* model = &model_;
        const auto arrow = [this, box, pager, model](const char* symbol, bool enabled, const QString& name,
                                                     void (MeetingsLibraryModel::*go)()) {
            auto* b = new StudioButton(StudioButton::Kind::outline, 30, {}, box);
            b->setSymbol(QString::fromUtf8(symbol));
            b->setEnabled(enabled);
            b->setAccessibleName(name);
            // The model pointer and the method are captured by value, because the parameters of
            // the enclosing lambda are gone when a click comes.
            connect(b, &QAbstractButton::clicked, this, [model, go] { (model->*go)(); });
            pager->addWidget(b);
        };
        arrow("chevron.left", info.canPrev, QStringLiteral("Previous page"), &MeetingsLibraryModel::previousPage);
        auto* pageLabel = new QLabel(qs(info.label), box);
        pageLabel->setFont(Studio::mono(12));
        pager->addWidget(pageLabel);
        arrow("chevron.right", info.canNext, QStringLiteral("Next page"), &MeetingsLibraryModel::nextPage);
        pager->addStretch();
        column->addLayout(pager);
    }
    // Takes up the spare height, so that a short page keeps its rows at the top instead of
    // spreading them out.
    column->addStretch();
    return box;
}

// Adds nothing, not even the heading, when there are no such records. They come from the model's
// visible ones, as in describeList().
void MeetingsLibraryView::addUnreadableRows(QVBoxLayout* column, QWidget* box, bool first) {
    const auto records = model_.visibleUnreadable();
    if (records.empty()) return;
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, first ? 6 : 18, 12, 4);
    const QString title = QString::fromUtf8(kUnreadableSectionTitle);
    auto* label =
        libraryLabel(qs(vd::unicode::uppercased(title.toStdString())), 12, Weight::semibold, Studio::muted, box);
    label->setAccessibleName(title);
    header->addWidget(label);
    header->addStretch();
    column->addLayout(header);
    for (const auto& record : records) column->addWidget(new UnreadableMeetingRow(model_, record, box));
}

// Takes the results by value and moves them into pendingGroups_, from which the cards are made now
// and later.
QWidget* MeetingsLibraryView::buildSearch(std::vector<SearchGroup> groups) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(12);
    // Made before the results are moved away, and counted over all of them, not just over the
    // cards made so far.
    auto* summary = new QLabel(qs(searchSummary(groups)), box);
    summary->setFont(Studio::mono(11, Weight::semibold));
    column->addWidget(summary);
    // The stretch goes in before any card. appendSearchCards() relies on it being the last item
    // and puts the cards in front of it.
    column->addStretch();
    searchBox_ = box;
    searchColumn_ = column;
    pendingGroups_ = std::move(groups);
    shownGroups_ = 0;
    appendSearchCards();
    return box;
}

void MeetingsLibraryView::appendSearchCards() {
    // Cards are made a batch at a time as the list scrolls towards its end:
    // a query found in every meeting stays quick to type.
    const std::size_t until = std::min(pendingGroups_.size(), shownGroups_ + kSearchBatch);
    // Picks up where the last call stopped and ends at the smaller of batch and results. If the
    // batch were 20, then 45 results would be made in calls ending at 20, 40 and 45, and a further
    // call would make none.
    for (; shownGroups_ < until; ++shownGroups_) {
        const SearchGroup& group = pendingGroups_[shownGroups_];
        // Taken once for both uses: the card shows these words, and the same ones are recorded at
        // the end of the loop. Words taken a second time could differ, since the subtitle depends
        // on the time now.
        auto words = ShownList::words(model_, group);
        auto* card = new RoundedPanel(DadezTheme::card, 12, DadezTheme::hairline, searchBox_);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(0, 0, 0, 0);
        cardColumn->setSpacing(0);
        auto* header = new PlainButton(QStringLiteral("Open ") + qs(shownTitle(group.meeting)), card);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(15, 11, 15, 11);
        headerRow->setSpacing(10);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        titles->addWidget(libraryLabel(qs(shownTitle(group.meeting)), 13, Weight::bold, Studio::ink, header));
        titles->addWidget(libraryLabel(qs(words.subtitle), 11, Weight::regular, Studio::muted, header));
        headerRow->addLayout(titles, 1);
        // A group may have no hits in what was said, when the meeting was found by its title; it
        // says so where the number would stand.
        if (group.total < 1) {
            headerRow->addWidget(
                libraryLabel(QStringLiteral("Title matches"), 10.5, Weight::regular, Studio::muted, header));
        } else {
            headerRow->addWidget(
                libraryLabel(QString::number(group.total), 10.5, Weight::semibold, DadezTheme::brand, header));
        }
        // A copy for the click handlers: they last as long as the card, while the group lives in
        // pendingGroups_, which renderList() clears at the next rebuild.
        const StoredMeeting meeting = group.meeting;
        connect(header, &QPushButton::clicked, this, [this, meeting] { model_.open(meeting); });
        cardColumn->addWidget(header);
        if (!group.hits.empty()) {
            auto* line = new RoundedPanel(DadezTheme::hairline, 0, std::nullopt, card);
            line->setFixedHeight(1);
            cardColumn->addWidget(line);
        }
        for (std::size_t h = 0; h < group.hits.size(); ++h) {
            const SearchHit& hit = group.hits[h];
            const QString stamp = qs(timestamp(hit.timeMs));
            auto* button = new PlainButton(
                QStringLiteral("Play ") + qs(shownTitle(meeting)) + QStringLiteral(" from ") + stamp, card);
            auto* row = new QHBoxLayout(button);
            row->setContentsMargins(15, 8, 15, 8);
            row->setSpacing(10);
            auto* time = libraryLabel(stamp, 11, Weight::medium, DadezTheme::brand, button);
            time->setFont(Studio::mono(11, Weight::medium));
            // Fixed, as is the width of the initials beside it, so that the snippets of all the
            // hits start at the same place.
            time->setFixedWidth(52);
            time->setAlignment(Qt::AlignRight | Qt::AlignTop);
            row->addWidget(time);
            auto* who =
                libraryLabel(qs(words.initials[h].value_or("")), 10, Weight::semibold, Studio::muted, button);
            who->setFixedWidth(30);
            row->addWidget(who);
            // The hit's text is first cut to a window around the query, and the matches are then
            // looked for in that cut text. Their positions therefore fit what the label shows, not
            // the whole text.
            auto* snippet =
                new SnippetLabel(snippetWindow(hit.text, model_.query(), 70), model_.query(), Studio::font(12), button);
            // Presses fall through to the button behind, which opens the hit and is also the
            // widget the press filter watches.
            snippet->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(snippet, 1);
            // The hit is captured by value too; the reference it is read from points into
            // pendingGroups_.
            connect(button, &QPushButton::clicked, this, [this, meeting, hit] { model_.openHit(meeting, hit); });
            cardColumn->addWidget(button);
        }
        if (auto more = moreLine(group)) {
            auto* moreLabel = libraryLabel(qs(*more), 11, Weight::regular, Studio::muted, card);
            moreLabel->setContentsMargins(15, 8, 15, 8);
            cardColumn->addWidget(moreLabel);
        }
        // In front of the stretch, which is the last item. The page starts with the summary and
        // the stretch, so the first card goes in at index 1, the next at 2, and the cards keep the
        // order of the results.
        searchColumn_->insertWidget(searchColumn_->count() - 1, card);
        // Needed here as well as in renderList(), which sees only the cards of the first batch;
        // those made by scrolling are added later.
        watchPresses(card);
        // The number of entries is how describeList() knows how many cards to word when it
        // compares, so each card made has to add one.
        if (shownList_) shownList_->cards.push_back(std::move(words));
    }
}

void MeetingsLibraryView::moreSearchCardsIfNear() {
    // Nothing to add unless the page on screen is a search page with results left. Before the
    // first list is built both pointers are null and so equal, and the second test, 0 against 0,
    // ends the call.
    if (content_ != searchBox_ || shownGroups_ >= pendingGroups_.size()) return;
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // Adds a batch when less than two screens remain below. With a viewport of 600 and a maximum
    // of 3000, a position of 1700 leaves 1300 and does nothing, while 1900 leaves 1100 and adds.
    // The larger content changes the range, which calls this again until enough lies ahead or the
    // results run out.
    if (bar->maximum() - bar->value() < 2 * scroll_->viewport()->height()) appendSearchCards();
}

namespace {

// The column of a list that shows a state instead of rows: centred, from
// the top.
QVBoxLayout* stateColumn(QWidget* box) {
    // Shared by the empty, saving and failed pages, so that their contents stand at the same
    // height when one takes the place of another.
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 72, 14, 72);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return column;
}

}  // namespace

void MeetingsLibraryView::renderEmptyRecord() {
    // The empty library's button starts a recording too: not while one runs.
    if (!emptyRecord_) return;
    const bool running = model_.recordingUnderWay();
    emptyRecord_->setEnabled(!running);
    emptyRecord_->setToolTip(running ? QStringLiteral("A recording is already running") : QString());
}

QWidget* MeetingsLibraryView::buildEmptyLibrary() {
    auto* box = new QWidget;
    auto* column = stateColumn(box);
    column->addWidget(new BuddyMark(56, true, box), 0, Qt::AlignHCenter);
    column->addWidget(libraryLabel(QString::fromUtf8(kEmptyLibraryTitle), 18, Weight::semibold, Studio::ink, box), 0,
                      Qt::AlignHCenter);
    auto* message = libraryLabel(QString::fromUtf8(kEmptyLibraryMessage), 13.5, Weight::regular, Studio::muted, box);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    addCentredWrapped(column, message, 380);
    auto* record = new StudioButton(StudioButton::Kind::record, 44, QStringLiteral("Record a meeting"), box);
    connect(record, &QAbstractButton::clicked, this, [this] { model_.startRecording(); });
    emptyRecord_ = record;
    // renderHero() ran before this page existed, so without this call the new button would stay
    // enabled during a recording until the next change in the model.
    renderEmptyRecord();
    column->addWidget(record, 0, Qt::AlignHCenter);
    column->addStretch();
    return box;
}

QWidget* MeetingsLibraryView::buildSavingMeeting() {
    auto* box = new QWidget;
    auto* column = stateColumn(box);
    auto* spinner = new Spinner(box, 24);
    spinner->setColor(Studio::muted);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(libraryLabel(QString::fromUtf8(kSavingMeetingTitle), 18, Weight::semibold, Studio::ink, box), 0,
                      Qt::AlignHCenter);
    auto* message = libraryLabel(QString::fromUtf8(kSavingMeetingMessage), 13.5, Weight::regular, Studio::muted, box);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    addCentredWrapped(column, message, 380);
    column->addStretch();
    return box;
}

// Called when describeList() has found a listing failure in the same pass, which is why the
// failure can be dereferenced here without a test.
QWidget* MeetingsLibraryView::buildListingFailed() {
    auto* box = new QWidget;
    auto* column = stateColumn(box);
    auto* warn = new QLabel(box);
    warn->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 28, Weight::regular,
                                 Studio::warnDot.resolve(this)));
    column->addWidget(warn, 0, Qt::AlignHCenter);
    column->addWidget(libraryLabel(QString::fromUtf8(kListingFailedTitle), 18, Weight::semibold, Studio::ink, box), 0,
                      Qt::AlignHCenter);
    // The message holds a folder and a reason of any length: it takes the
    // width it is given, up to a comfortable line, and is laid out whole
    // at that width.
    auto* message =
        libraryLabel(qs(listingFailedMessage(*model_.listingFailure())), 13.5, Weight::regular, Studio::muted, box);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    addCentredWrapped(column, message, 480);
    auto* retry = new StudioButton(StudioButton::Kind::outline, 32, QStringLiteral("Try again"), box);
    // If the refresh fails in the same way, the new snapshot equals the old one and this page
    // stays up unchanged.
    connect(retry, &QAbstractButton::clicked, this, [this] { model_.refresh(); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch();
    return box;
}

// Serves a search without results as well as a filter that passes nothing; the title is worded
// from the query, which may be empty in the second case.
QWidget* MeetingsLibraryView::buildEmptyMatches() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 56, 14, 56);
    column->setSpacing(10);
    auto* glass = new QLabel(box);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 24, Weight::regular, Studio::muted.resolve(this)));
    column->addWidget(glass, 0, Qt::AlignHCenter);
    column->addWidget(libraryLabel(qs(emptyMatchesTitle(model_.query())), 15, Weight::semibold, Studio::ink, box), 0,
                      Qt::AlignHCenter);
    column->addWidget(libraryLabel(QString::fromUtf8(kEmptyMatchesHint), 13, Weight::regular, Studio::muted, box), 0,
                      Qt::AlignHCenter);
    auto* all = new StudioButton(StudioButton::Kind::outline, 32, QStringLiteral("Show all"), box);
    connect(all, &QAbstractButton::clicked, this, [this] { model_.showAll(); });
    column->addWidget(all, 0, Qt::AlignHCenter);
    column->addStretch();
    return box;
}

// Keeps one card on screen in step with the model's pending delete: opened when there is one, left
// alone while it is the same, replaced when its id changes and closed when it is gone.
void MeetingsLibraryView::presentDelete() {
    const auto& pending = model_.pendingDelete();
    if (!pending) {
        if (deleteCard_) {
            // The member is emptied before the card is closed, so anything that comes back here
            // during the closing finds no card.
            auto* card = std::exchange(deleteCard_, nullptr);
            // Closing an open QDialog rejects it, and with the connection in place that would call
            // cancelDelete(). The deletion is deferred because this may run inside the card's own
            // accepted signal, when confirming leads to a render.
            card->disconnect(this);
            card->close();
            card->deleteLater();
        }
        return;
    }
    // Other changes in the model go on while the question is up; the card is not made again for
    // them, so it doesn't flicker or lose its focus.
    if (deleteCard_ && shownDelete_ == pending->id) return;
    if (deleteCard_) {
        // Disconnected first here too, so that the card being dropped can't answer for the request
        // that replaces it.
        deleteCard_->disconnect(this);
        deleteCard_->deleteLater();
    }
    shownDelete_ = pending->id;
    deleteCard_ = new ConfirmCard(deleteQuestion(pending->meetings), this);
    connect(deleteCard_, &QDialog::accepted, this, [this] { model_.confirmDelete(); });
    // Escape rejects a dialog as well, so leaving the card that way cancels the delete.
    connect(deleteCard_, &QDialog::rejected, this, [this] { model_.cancelDelete(); });
    // open() returns at once and blocks only the window it belongs to, unlike exec(); the answer
    // comes through the two signals above.
    deleteCard_->open();
}

// Looks in content_ and not in the whole view, so the rows of a page already taken out and waiting
// to be deleted are not among them.
std::vector<LibraryMeetingRow*> MeetingsLibraryView::rows() const {
    if (!content_) return {};
    const auto found = content_->findChildren<LibraryMeetingRow*>();
    return {found.begin(), found.end()};
}

std::vector<UnreadableMeetingRow*> MeetingsLibraryView::unreadableRows() const {
    if (!content_) return {};
    const auto found = content_->findChildren<UnreadableMeetingRow*>();
    return {found.begin(), found.end()};
}

QStringList MeetingsLibraryView::listTexts() const {
    QStringList texts;
    if (!content_) return texts;
    // Snippets are included, because they are labels that keep their plain text. Labels holding
    // just a picture have no text and are left out, and the wording of buttons that draw their own
    // text isn't covered.
    for (auto* l : content_->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) texts << l->text();
    }
    return texts;
}

QAbstractButton* MeetingsLibraryView::listButton(const QString& accessibleName) const {
    if (!content_) return nullptr;
    for (auto* b : content_->findChildren<QAbstractButton*>()) {
        // A button is known by its accessible name if it has one and by its text otherwise, so a
        // button whose name differs from its text isn't found by the text. The first match wins,
        // and without one the result is null.
        if ((b->accessibleName().isEmpty() ? b->text() : b->accessibleName()) == accessibleName) return b;
    }
    return nullptr;
}

}  // namespace vd::app::library

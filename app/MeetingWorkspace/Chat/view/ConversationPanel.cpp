/*
 * Builds the conversation panel: a row with a speaker filter and a search field, a slot for a
 * transcript list given from outside, and the chat dock below. Input flows one way: typing and
 * menu picks go to the model, and the model's changed signal runs refresh(), which writes the
 * filter label, query and chat visibility back to the widgets. The panel keeps no copy of that
 * state. Separately, resizes of the transcript slot reach shareRoom() through an event filter,
 * which tells the dock how tall its turn list may be.
 */
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/TokenBox.hpp"
#include "app/MeetingWorkspace/Chat/view/ConversationPanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"

namespace vd::app::workspace {
PeopleFilterButton::PeopleFilterButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(Studio::font(12, Studio::Weight::medium));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Show only one person\u2019s lines"));
}

// The size policy is fixed, so the new width takes effect only through updateGeometry(). update()
// is needed as well, because a new dot colour with the same text leaves the size unchanged.
void PeopleFilterButton::setLabel(const QString& text, std::optional<QColor> dot) {
    setText(text);
    dot_ = dot;
    updateGeometry();
    update();
}

QSize PeopleFilterButton::sizeHint() const {
    // The dot's 7 plus a gap of 5 must equal the 12 that paintEvent() moves x by after drawing it.
    const int dot = dot_ ? 7 + 5 : 0;
    // For text 60 wide with a dot this gives 8 + 12 + 60 + 5 + 8 + 8 = 101: the text starts at 20,
    // the chevron covers 85 to 93, and 8 remain on the right. Change these numbers and those in
    // paintEvent() together.
    return {8 + dot + fontMetrics().horizontalAdvance(text()) + 5 + 8 + 8, 24};
}

void PeopleFilterButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Having a dot doubles as the sign that a speaker is chosen: it switches the ink to the accent
    // and adds the wash behind.
    const QColor ink = (dot_ ? Studio::accentInk : Studio::muted).resolve(this);
    if (dot_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, Studio::accentWash.resolve(this));
    }
    double x = 8;
    if (dot_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*dot_);
        painter.drawEllipse(QRectF(x, (height() - 7) / 2.0, 7, 7));
        x += 12;
    }
    painter.setPen(ink);
    painter.setFont(font());
    const int textWidth = fontMetrics().horizontalAdvance(text());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += textWidth + 5;
    drawSymbol(painter, QRectF(x, (height() - 8) / 2.0, 8, 8), QStringLiteral("chevron.down"), 8, Studio::Weight::bold,
               ink);
}

ConversationPanel::ConversationPanel(ConversationPanelModel& model, meetings::MeetingChatController& chat,
                                     Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    headerRow->setSpacing(8);
    filter_ = new PeopleFilterButton(header);
    headerRow->addWidget(filter_);
    headerRow->addStretch(1);

    auto* searchBox = new TokenBox(Studio::soft, 8, Studio::hairline, header);
    searchBox->setObjectName(QStringLiteral("conversationSearch"));
    searchBox->setFixedSize(170, 30);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(9, 0, 9, 0);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(searchBox);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 11, Studio::Weight::regular,
                                  Studio::muted.resolve(this), devicePixelRatioF()));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox);
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setAccessibleName(QStringLiteral("Search"));
    search_->setFont(Studio::font(12.5));
    plainField(search_, Studio::ink, Studio::muted);
    searchRow->addWidget(search_, 1);
    headerRow->addWidget(searchBox);
    column_->addWidget(header);
    column_->addWidget(hairlineRule(this));

    listSlot_ = new QWidget(this);
    auto* slotLayout = new QVBoxLayout(listSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column_->addWidget(listSlot_, 1);
    // Resizes can arrive before the dock is built below; shareRoom() returns early while dock_ is
    // null.
    listSlot_->installEventFilter(this);

    chatSection_ = new QWidget(this);
    auto* chatColumn = new QVBoxLayout(chatSection_);
    chatColumn->setContentsMargins(0, 0, 0, 0);
    chatColumn->setSpacing(0);
    chatColumn->addWidget(hairlineRule(chatSection_));
    MeetingChatDock::Services dockServices;
    dockServices.meeting = [this] { return model_.meeting(); };
    dockServices.seek = [this](double ms) { model_.seekToCitation(ms); };
    dockServices.addActionItem = [this](const std::string& answer) { model_.addActionItem(answer); };
    // Read from services_, since the parameter was already moved from in the initialiser list.
    dockServices.openLink = services_.openLink;
    dockServices.copy = services_.copy;
    dockServices.notice = services_.notice;
    dock_ = new MeetingChatDock(chat, std::move(dockServices), chatSection_);
    chatColumn->addWidget(dock_);
    column_->addWidget(chatSection_);

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setSearchQuery(text.toStdString()); });
    connect(filter_, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = buildPeopleMenu();
        // popup() returns at once, so the menu has to outlive this handler; menu_ holds it until
        // the next click builds another.
        menu->popup(filter_->mapToGlobal(QPoint(0, filter_->height())));
    });
    connect(&model_, &ConversationPanelModel::changed, this, &ConversationPanel::refresh);
    // Fills the widgets from the model's present state without waiting for a first changed signal.
    refresh();
}

bool ConversationPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listSlot_ && event->type() == QEvent::Resize) shareRoom();
    // The resize is observed, not consumed, so the slot still handles it and lays out its list.
    return QWidget::eventFilter(watched, event);
}

void ConversationPanel::shareRoom() {
    // The transcript list and the chat's turn list share what the header,
    // the composer and the rest leave; every move of the line between
    // them resizes the transcript's slot, so the share follows the panel's
    // height, the composer's lines and the list appearing. The turn list
    // takes no more of it than the transcript keeps (and no less than its
    // own minimum, which the dock keeps).
    if (!dock_) return;
    QWidget* turns = dock_->turnList();
    // isVisibleTo() leaves out a turn list hidden inside the panel, yet counts it while the panel
    // itself is not on screen. With a slot of 300 and turns of 200, room is 500 and the share 250;
    // once both are 250 the sum is still 500, so the result settles instead of shifting with each
    // resize.
    const int room = listSlot_->height() + (turns->isVisibleTo(this) ? turns->height() : 0);
    dock_->setListShare(room / 2);
}

// Replaces whatever list the slot holds; null leaves it empty. The old list is detached but not
// deleted, so its lifetime is up to whoever supplied it, while the new one becomes a child of the
// slot.
void ConversationPanel::setTranscriptList(QWidget* list) {
    auto* slotLayout = static_cast<QVBoxLayout*>(listSlot_->layout());
    while (auto* item = slotLayout->takeAt(0)) {
        if (auto* old = item->widget()) old->setParent(nullptr);
        // takeAt() hands over the layout item, which is separate from the widget it wraps.
        delete item;
    }
    if (list) slotLayout->addWidget(list);
}

QMenu* ConversationPanel::buildPeopleMenu() {
    // Check marks are set once, while building, so each opening needs a new menu. refresh() must
    // not call this: a menu pick can lead there while the old menu's action is still being
    // handled.
    delete menu_;
    menu_ = new QMenu(this);
    bool first = true;
    for (const auto& entry : model_.personEntries()) {
        QAction* action = menu_->addAction(QString::fromStdString(entry.title));
        action->setCheckable(true);
        action->setChecked(entry.checked);
        // Copied for the lambda, which runs long after the loop's entry is gone.
        const auto key = entry.key;
        connect(action, &QAction::triggered, this, [this, key] { model_.setSpeakerFilter(key); });
        // Sets the first entry apart from the rest.
        if (first) menu_->addSeparator();
        first = false;
    }
    return menu_;
}

void ConversationPanel::refresh() {
    const auto& key = model_.speakerFilter();
    std::optional<QColor> dot;
    // No chosen speaker means no dot, which also gives the button its plain look. The accent
    // stands in when no speakerColor callback was supplied.
    if (key) dot = services_.speakerColor ? services_.speakerColor(*key) : Studio::accent.resolve(this);
    filter_->setLabel(QString::fromStdString(model_.filterLabel()), dot);
    filter_->setAccessibleName(QString::fromStdString(model_.filterAccessibleName()));
    const QString query = QString::fromStdString(model_.searchQuery());
    // While the user types, the field already matches the query. Setting it anyway would move the
    // cursor to the end and drop the undo history; a real difference is written and goes back to
    // the model through textChanged.
    if (search_->text() != query) search_->setText(query);
    // Hides the dock together with the hairline above it, leaving their height to the transcript
    // slot.
    chatSection_->setVisible(model_.chatShown());
}

}  // namespace vd::app::workspace

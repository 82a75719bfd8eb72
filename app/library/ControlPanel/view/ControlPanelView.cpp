/*
 * Builds the panel's lasting frame, which is a header, a row of section segments and a slot for
 * one page, and redraws it from ControlPanelModel. The constructor first shares the panel's
 * actions with the page inputs, because makePage() builds pages from those inputs later. Clicks
 * and segment choices go to the model, whose changed signal runs render(). That updates the header
 * and segments in place and replaces the page when the section differs from the one shown.
 */
#include "app/library/ControlPanel/view/ControlPanelView.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/library/ControlPanel/view/DictionaryPageView.hpp"
#include "app/library/ControlPanel/view/ProfilePageView.hpp"
#include "app/library/ControlPanel/view/SettingsPageView.hpp"
#include "app/library/ControlPanel/view/SnippetsPageView.hpp"

namespace vd::app::controlpanel {
namespace {

// Gives a page the panel's action without replacing one that the caller set for it.
void fillUnset(std::function<void()>& slot, const std::function<void()>& from) {
    if (!slot) slot = from;
}

// Hiding the control that holds the focus makes Qt hand the focus on as a
// Tab press would, and the window's next control (the rail's first item)
// then shows a keyboard ring the user never asked for. A part of the header
// that goes away takes the focus with it instead.
void showOrHide(QWidget* widget, bool visible) {
    QWidget* focus = QApplication::focusWidget();
    // The widget itself is tested separately because isAncestorOf() is false for it. The focus
    // must be cleared before the widget is hidden, since hiding is what makes Qt pass it on.
    if (!visible && focus && (focus == widget || widget->isAncestorOf(focus))) focus->clearFocus();
    widget->setVisible(visible);
}

}  // namespace

ControlPanelView::ControlPanelView(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    // Refers to the member, because the parameter has already been moved from.
    const PanelActions& actions = inputs_.panel.actions;
    fillUnset(inputs_.dictionary.refreshDictionary, actions.refreshDictionary);
    fillUnset(inputs_.snippets.refreshDictionary, actions.refreshDictionary);
    fillUnset(inputs_.settings.reloadSettings, actions.reloadSettings);
    fillUnset(inputs_.settings.checkForUpdates, actions.checkForUpdates);
    fillUnset(inputs_.settings.openModelSetup, actions.openModelSetup);
    fillUnset(inputs_.profile.reloadSettings, actions.reloadSettings);
    // Unless the caller chose another, the settings page follows the same model status as the
    // header pill.
    if (!inputs_.settings.speechModel) inputs_.settings.speechModel = inputs_.panel.speechModel;
    model_ = new ControlPanelModel(inputs_.panel, this);
    setMinimumSize(720, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* hero = new QWidget;
    auto* heroLine = new QHBoxLayout(hero);
    heroLine->setContentsMargins(22, 18, 22, 18);
    heroLine->setSpacing(16);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    title_ = new TokenLabel(QString(), Studio::font(26, Studio::Weight::bold), Studio::barInk);
    subtitle_ = new TokenLabel(QString(), Studio::font(13), Studio::barMuted);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    heroLine->addLayout(heading, 1);
    heroLine->addSpacing(12);
    install_ = new StudioButton(StudioButton::Kind::onBar, 40, QString());
    connect(install_, &QAbstractButton::clicked, model_, &ControlPanelModel::installUpdate);
    heroLine->addWidget(install_);
    pill_ = new StatusPillView(inputs_.panel.dictation, inputs_.panel.speechModel);
    heroLine->addWidget(pill_);
    todo_ = new StudioButton(StudioButton::Kind::record, 44, QString());
    connect(todo_, &QAbstractButton::clicked, model_, &ControlPanelModel::toggleTodo);
    heroLine->addWidget(todo_);
    column->addWidget(studioBar(hero, 18));

    segmentsHolder_ = new QWidget;
    auto* segLine = new QHBoxLayout(segmentsHolder_);
    segLine->setContentsMargins(0, 0, 0, 0);
    segments_ = new StudioSegmented({});
    segments_->setMaximumWidth(660);
    segments_->setAccessibleName(QStringLiteral("Dictation sections"));
    // The variant holds the section number that render() put into the item, so the cast turns it
    // back into a section.
    connect(segments_, &StudioSegmented::selectionWritten, model_,
            [m = model_](const QVariant& tab) { m->select(static_cast<PanelSection>(tab.toInt())); });
    segLine->addWidget(segments_, 1);
    segLine->addStretch(0);
    column->addWidget(segmentsHolder_);

    pageSlot_ = new QVBoxLayout;
    pageSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(pageSlot_, 1);

    // Later draws come from the signal. The first is called by hand, because the slot is still
    // empty and the model may not change for a long time.
    connect(model_, &ViewModel::changed, this, &ControlPanelView::render);
    render();
}

void ControlPanelView::render() {
    const PanelSection section = model_->section();
    title_->setText(QString::fromStdString(model_->title()));
    subtitle_->setText(QString::fromStdString(model_->subtitle()));
    const auto install = model_->installButtonText();
    showOrHide(install_, install.has_value());
    // Without a text the button is hidden, so its old label can stay as it is.
    if (install) install_->setText(QString::fromStdString(*install));
    showOrHide(todo_, model_->showsTodoButton());
    todo_->setText(QString::fromStdString(model_->todoButtonText()));
    todo_->setEnabled(model_->todoButtonEnabled());

    showOrHide(segmentsHolder_, model_->isDictation());
    QList<StudioSegmented::Item> items;
    for (const auto& seg : model_->segments()) {
        items.push_back({static_cast<int>(seg.section), QString::fromStdString(seg.label),
                         seg.count ? std::optional<QString>(QString::number(*seg.count)) : std::nullopt});
    }
    // The segments are replaced just when something differs, so an unrelated change does not
    // rebuild them. Comparing sizes first keeps the index in range for both lists. A count that
    // goes from 3 to 4 is enough to replace them.
    bool sameItems = items.size() == segments_->items().size();
    for (qsizetype i = 0; sameItems && i < items.size(); ++i) {
        const auto& a = items[i];
        const auto& b = segments_->items()[i];
        sameItems = a.tab == b.tab && a.title == b.title && a.count == b.count;
    }
    if (!sameItems) segments_->setItems(items);
    segments_->setSelection(static_cast<int>(section));

    // Without this return, each model change would throw away the page and whatever the user had
    // typed into it.
    if (shownSection_ == section) return;
    // Recorded before the page is built, so a change signalled during makePage() does not build a
    // second one.
    shownSection_ = section;
    // A fresh page: its working copy and status start over.
    if (page_) page_->deleteLater();
    // The old page is deleted later, from the event loop, because the change may have started in
    // one of its own widgets, which must still exist when control returns there. page_ already
    // points to the new one.
    page_ = makePage(section);
    pageSlot_->addWidget(page_);
}

QWidget* ControlPanelView::makePage(PanelSection section) {
    // Some pages come from optional factories. A missing factory or a null result gives an empty
    // widget, so render() has a page to add in either case.
    auto other = [](const std::function<QWidget*()>& make) -> QWidget* {
        QWidget* made = make ? make() : nullptr;
        return made ? made : new QWidget;
    };
    switch (section) {
        case PanelSection::recent: return other(inputs_.recent);
        case PanelSection::dictionary: return new DictionaryPageView(inputs_.dictionary);
        case PanelSection::insights: return new InsightsPageView(inputs_.insights);
        case PanelSection::snippets: return new SnippetsPageView(inputs_.snippets);
        case PanelSection::micCheck: {
            // The one page the panel frames itself: a scrolling surface card.
            auto* scroll = new QScrollArea;
            // The scroll area takes the focus by a click but not by Tab, so Tab goes on to the
            // controls inside.
            scroll->setFocusPolicy(Qt::ClickFocus);
            scroll->setFrameShape(QFrame::NoFrame);
            // Lets the card follow the width of the view, up to the maximum of 900 set below.
            scroll->setWidgetResizable(true);
            auto* surface = new StudioSurface(StudioSurface::Kind::studioCard, 18);
            auto* inner = new QVBoxLayout(surface);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->addWidget(other(inputs_.micCheck));
            surface->setMaximumWidth(900);
            // The scroll area takes ownership of the card. Qt wants the card's layout in place
            // before this call, or the content may not show.
            scroll->setWidget(surface);
            return scroll;
        }
        case PanelSection::settings: return new SettingsPageView(inputs_.settings);
        case PanelSection::profile: return new ProfilePageView(inputs_.profile, inputs_.avatarImage);
        case PanelSection::assistant: return other(inputs_.assistant);
        case PanelSection::screenshots: return other(inputs_.screenshots);
    }
    // Reached for a value that no case lists, so the caller still gets a widget.
    return new QWidget;
}

}  // namespace vd::app::controlpanel

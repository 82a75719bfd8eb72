/*
 * Shows four figures and a style line worked out from the dictation history. The constructor
 * builds the cards with placeholder zeros, then render fills them and runs again at each change
 * the dictation model reports. Nothing is kept between runs: the figures are computed from the
 * whole history each time.
 */
#include "app/library/ControlPanel/view/InsightsPageView.hpp"

#include <QGridLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/library/ControlPanel/PanelText.hpp"

namespace vd::app::controlpanel {

InsightsPageView::InsightsPageView(Inputs inputs, QWidget* parent) : StudioPage(parent), inputs_(std::move(inputs)) {
    auto* grid = new QWidget;
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(12);
    const QString labels[] = {QStringLiteral("Dictations"), QStringLiteral("Words"), QStringLiteral("Today"),
                              QStringLiteral("Time saved")};
    for (int i = 0; i < 4; ++i) {
        auto* card = new QWidget;
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(20, 16, 20, 16);
        column->setSpacing(4);
        auto* value = new TokenLabel(QStringLiteral("0"), Studio::font(30, Studio::Weight::bold), Studio::ink);
        column->addWidget(value);
        column->addWidget(new TokenLabel(labels[i], Studio::font(13), Studio::muted));
        value->setAccessibleName(labels[i]);
        // Fills two rows of two: the third card, i = 2, goes to row 1, column 0.
        cells->addWidget(studioCard(card, 18), i / 2, i % 2);
        values_.emplace_back(labels[i], value);
    }
    addBlock(grid);
    auto* group = new StudioGroup(QStringLiteral("How you dictate"));
    style_ = makeText(QString(), 14, Studio::ink2);
    group->body()->addWidget(style_);
    addBlock(group);
    addBlock(makeText(QStringLiteral("Rough estimate — assumes speaking is about 3× faster than typing."), 12.5,
                      Studio::muted));
    // Without a dictation model the page still renders, once, over an empty history.
    if (inputs_.dictation) connect(inputs_.dictation, &ViewModel::changed, this, &InsightsPageView::render);
    render();
}

// Returns the text as shown, such as "~12 min" for the time saved, and an empty string for a label
// that has no card.
QString InsightsPageView::value(const QString& label) const {
    for (const auto& [name, value] : values_) {
        if (name == label) return value->text();
    }
    return {};
}

QString InsightsPageView::styleText() const { return style_->text(); }

void InsightsPageView::render() {
    // Static, so the reference below has a lasting empty list to bind to when there is no
    // dictation model.
    static const std::vector<DictationEntry> none;
    const auto& history = inputs_.dictation ? inputs_.dictation->history() : none;
    // The clock is called unchecked, so inputs must not carry an empty function for it; an unset
    // style summary, by contrast, just leaves the line blank.
    const InsightFigures f = insightFigures(history, inputs_.now());
    // The order must match the labels in the constructor, because values are paired with cards by
    // position alone.
    const QString shown[] = {QString::number(f.dictations), QString::number(f.words), QString::number(f.today),
                             QStringLiteral("~%1 min").arg(f.minutesSaved)};
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i].second->setText(shown[i]);
    style_->setText(inputs_.styleSummary ? QString::fromStdString(inputs_.styleSummary(history)) : QString());
}

}  // namespace vd::app::controlpanel

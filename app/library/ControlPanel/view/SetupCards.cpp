/*
 * Builds two cards for what still has to be set up before dictating. The model card creates its
 * widgets once, then a single render pass decides from the model's state which of them show, with
 * what text, colour and alignment. That pass runs at the end of construction and again on each
 * change signal, so no widget keeps state of its own that matters. The permissions card merely
 * frames a checklist handed to it.
 */
#include "app/library/ControlPanel/view/SetupCards.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioProgressBar.hpp"
#include "app/library/ControlPanel/PanelText.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

namespace vd::app::controlpanel {

// INPUTS is moved into the member first, so everything below reads inputs_; the parameter is left
// empty-handed.
ModelStatusCard::ModelStatusCard(Inputs inputs, QWidget* parent)
    : StudioGroup(QStringLiteral("Speech model"), std::nullopt, parent), inputs_(std::move(inputs)) {
    auto* box = new QWidget;
    auto* grid = grid_ = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    bar_ = new StudioProgressBar;
    spinner_ = new Spinner(nullptr, 16);
    symbol_ = new TokenLabel(QStringLiteral("⚠"), Studio::font(13), Studio::warnInk);
    text_ = new TokenLabel(QString(), Studio::font(13), Studio::muted);
    text_->setWordWrap(true);
    button_ = new StudioButton(StudioButton::Kind::accent, 34, QString());
    // Both captions, Retry and Choose model, lead to this one callback; with none set a click does
    // nothing.
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.openModelSetup) inputs_.openModelSetup();
    });
    grid->addWidget(bar_, 0, 0, 1, 3);
    auto* line = line_ = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(spinner_, 0, Qt::AlignTop);
    line->addWidget(symbol_, 0, Qt::AlignTop);
    line->addWidget(text_, 1, Qt::AlignTop);
    // The text takes the width the button leaves it.
    grid->addLayout(line, 1, 0, 1, 2);
    grid->addWidget(button_, 1, 2, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    body()->addWidget(box);
    // The card is the receiver, so Qt drops the connection when either side is destroyed. The
    // model pointer is read only in render, which after construction runs only on this signal.
    if (inputs_.model) connect(inputs_.model, &ViewModel::changed, this, &ModelStatusCard::render);
    // The signal reports later changes only, so the present state has to be drawn here; it needs
    // every widget above to exist.
    render();
}

QString ModelStatusCard::text() const { return text_->text(); }

void ModelStatusCard::render() {
    // Without a model the card draws a default-made state and an empty id instead of failing.
    const ModelPrepareState state = inputs_.model ? inputs_.model->state() : ModelPrepareState{};
    const std::string id = inputs_.model ? inputs_.model->modelName() : std::string();
    const std::string name = inputs_.displayName ? inputs_.displayName(id) : modelDisplayName(id);
    using K = ModelPrepareState::Kind;
    bar_->setVisible(state.kind == K::downloading);
    bar_->setFraction(state.progress);
    spinner_->setVisible(state.kind == K::preparing);
    symbol_->setVisible(state.kind == K::failed);
    button_->setVisible(state.kind == K::notChosen || state.kind == K::failed);
    button_->setText(state.kind == K::failed ? QStringLiteral("Retry") : QStringLiteral("Choose model"));
    QString text;
    // Ready leaves the text empty, which hides the label further down. A failure with an empty
    // message hides it too, but the warning sign and Retry still show.
    switch (state.kind) {
        case K::downloading:
        case K::preparing: text = QString::fromStdString(modelProgressText(state, name)); break;
        case K::notChosen: text = QStringLiteral("Choose a model to start dictating."); break;
        case K::failed: text = QString::fromStdString(state.message); break;
        case K::ready: break;
    }
    text_->setText(text);
    text_->setFont(Studio::font(state.kind == K::notChosen ? 13.5 : 13));
    text_->setColor(state.kind == K::failed      ? Studio::warnInk
                    : state.kind == K::notChosen ? Studio::ink2
                                                 : Studio::muted);
    text_->setVisible(!text.isEmpty());
    // A one-line offer sits level with its button; a failure, which may run
    // to several lines, keeps the button beside its first.
    const Qt::Alignment level = state.kind == K::failed ? Qt::AlignTop : Qt::AlignVCenter;
    line_->setAlignment(spinner_, level);
    line_->setAlignment(symbol_, Qt::AlignTop);
    line_->setAlignment(text_, level);
    grid_->setAlignment(button_, level);
}

PermissionsCard::PermissionsCard(QWidget* checklist, QWidget* parent)
    : StudioGroup(QStringLiteral("Finish setup"), std::nullopt, parent) {
    // With no checklist the card is left with its title alone.
    if (!checklist) return;
    body()->addSpacing(6);
    body()->addWidget(checklist);
}

}  // namespace vd::app::controlpanel

#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/MeetingWorkspace/Live/RecordingSetupModel.hpp"
#include "app/MeetingWorkspace/Live/view/LiveHeaderView.hpp"
#include "app/MeetingWorkspace/Live/view/RecordingSetupCard.hpp"

namespace vd::app::workspace::live {
namespace {
// Narrower pages lay the setup card's buttons out as symbols.
constexpr int kCompactBelow = 1200;
}  // namespace

LivePageTop::LivePageTop(RecordingSetupModel& setup, LiveHeaderModel& header,
                         std::function<QString(const std::string&)> speakerColor, QWidget* parent)
    : QWidget(parent), setup_(setup) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new RecordingSetupCard(setup, this);
    header_ = new LiveHeaderView(header, std::move(speakerColor), this);
    layout->addWidget(card_);
    layout->addWidget(header_);
    // A grant given in the desktop's settings, or a microphone plugged in,
    // shows when the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && card_->isVisible()) setup_.activated();
    });
    connect(&setup, &ViewModel::changed, this, &LivePageTop::render);
    render();
}

// The page's children are hidden as it goes, and a test take under way
// stops then; what the setup says of that must not reach this page, whose
// own members are already gone.
LivePageTop::~LivePageTop() {
    setup_.disconnect(this);
    if (qGuiApp) qGuiApp->disconnect(this);
}

void LivePageTop::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int page = parentWidget() ? parentWidget()->width() : width();
    card_->setCompact(page < kCompactBelow);
    header_->setPageWidth(page);
}

void LivePageTop::setProjectChips(QWidget* setupChip, QWidget* liveChip) {
    // Each chip stands in its place: on the set-up card after the title, in
    // the live header beside the storage line.
    card_->setProjectControl(setupChip);
    header_->setProjectChip(liveChip);
    render();
}

void LivePageTop::setBackButton(QWidget* back) { header_->setBackButton(back); }

void LivePageTop::render() {
    // The title typed in the card reaches the header through the session,
    // which starts the recording under it.
    const bool pending = setup_.snapshot().setupPending && setup_.draft();
    card_->setVisible(pending);
    header_->setVisible(!pending);
}

}  // namespace vd::app::workspace::live

/*
 * Draws the topics block from the inputs it is given, with no coverage logic of its own.
 * setInputs() stores them, empties the row layout and builds the header and rows again, so nothing
 * carries over from the previous drawing. The stored copy also serves later clicks, which look up
 * playFrom in it.
 */
#include "app/MeetingWorkspace/Info/view/AgendaTopicsSection.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

namespace vd::app::workspace::info {

AgendaTopicsSection::AgendaTopicsSection(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(16, 12, 16, 12);
    rows_->setSpacing(8);
    outer->addLayout(rows_);
    auto* rule = new QVBoxLayout;
    rule->setContentsMargins(16, 0, 16, 0);
    rule->addWidget(new Hairline(Qt::Horizontal, this));
    outer->addLayout(rule);
    // Draws the header and the hint at once, so the block is not blank before the page first feeds
    // it.
    setInputs({});
}

void AgendaTopicsSection::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    clearLayout(rows_);
    auto* header = new QHBoxLayout;
    header->addWidget(infoText("Topics", 14.5, this, &Studio::ink, 600));
    header->addStretch();
    // A label of "2 of 5" reads "2 of 5 reached" while the meeting runs and "2 of 5 discussed"
    // once it is over.
    if (inputs_.progressLabel)
        header->addWidget(infoText(qs(*inputs_.progressLabel + (inputs_.meetingOver ? " discussed" : " reached")), 12.5,
                                   this, &Studio::muted));
    rows_->addLayout(header);
    if (inputs_.topics.empty())
        rows_->addWidget(
            infoText("Each heading in your notes is an agenda topic. While you record, Dadez marks the "
                     "one being discussed Now and the ones you've Covered.",
                     13, this, &Studio::muted));
    for (const auto& topic : inputs_.topics) {
        const bool now = topic.state == State::now;
        auto* row = new QFrame(this);
        row->setObjectName("topicRow");
        row->setMinimumHeight(40);
        // The selector names the row so that the fill and rounding do not spread to the labels and
        // buttons inside it. The colour is resolved now and stays until the next setInputs().
        row->setStyleSheet(QString("QFrame#topicRow { background: %1; border-radius: 12px; }")
                               .arg((now ? Studio::accentWash : Studio::soft).resolve(this).name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(10);
        // Upcoming topics are muted only while the meeting runs; afterwards all titles are in full
        // ink.
        const bool inked = topic.state != State::upcoming || inputs_.meetingOver;
        auto* title = infoText(qs(topic.title), 14, row, inked ? &Studio::ink : &Studio::muted, now ? 600 : 400);
        // Limits a wrapped title to about two lines: a line spacing of 18 gives a maximum height
        // of 38.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        line->addWidget(title, 1);
        line->addSpacing(8);
        // Tested first, so after the meeting a heard topic gets the play button in place of its
        // pill. The test is whether a time exists, not its value, so a topic first heard at 0 can
        // be played. Without a time the state still decides, and an upcoming topic gets nothing.
        if (inputs_.meetingOver && topic.firstMs) {
            auto* play = infoButton(QString::fromUtf8("\u25B6 ") + blockStamp(*topic.firstMs), row);
            play->setToolTip("Play from where this topic started");
            play->setAccessibleDescription("Play from where this topic started");
            // The time is copied because the topic it comes from is replaced by the next
            // setInputs().
            connect(play, &QPushButton::clicked, this, [this, ms = *topic.firstMs] {
                if (inputs_.playFrom) inputs_.playFrom(ms);
            });
            line->addWidget(play);
        } else if (now) {
            auto* pill = new StudioPill("Now", StudioPill::Tone::accent, row);
            pill->setDot(true);
            pill->setSize(11.5);
            line->addWidget(pill);
        } else if (topic.state == State::covered) {
            auto* pill = new StudioPill("Covered", StudioPill::Tone::success, row);
            pill->setIcon("checkmark");
            pill->setSize(11.5);
            line->addWidget(pill);
        }
        rows_->addWidget(row);
    }
}

}  // namespace vd::app::workspace::info

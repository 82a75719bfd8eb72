/*
 * Shows a meeting's voices as rows rebuilt from the transcript model. A change of the model runs
 * render(), which first checks whether the section can be seen; if not, it sets a flag and
 * showEvent() runs it later. On screen it counts lines per voice and compares names, order, the
 * unlisted count and colours with those of the last layout. When they match, it rewrites the count
 * labels in place. Otherwise it deletes the rows and builds them anew, so pointers from controls()
 * and renameButtons() last until the next rebuild.
 */
#include "app/MeetingWorkspace/Transcript/view/VoicesSection.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <map>

#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"

namespace vd::app::workspace::transcript {

VoicesSection::VoicesSection(TranscriptTabModel& model, std::function<AdaptiveColor(const std::string&)> color,
                             QWidget* parent)
    : QWidget(parent), model_(model), speakerColor_(std::move(color)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* heading =
        new TokenLabel(QStringLiteral("VOICES"), Studio::font(12, Studio::Weight::semibold), Studio::muted, body);
    QFont tracked = heading->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    heading->setFont(tracked);
    column->addWidget(heading);
    rows_ = new QWidget(body);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(10);
    column->addWidget(rows_);
    auto* footnote = new TokenLabel(QStringLiteral("Renaming a voice updates every line it spoke."), Studio::font(12),
                                    Studio::muted, body);
    footnote->setWordWrap(true);
    column->addWidget(footnote);
    outer->addWidget(body);
    auto* divider = new QWidget(this);
    auto* dividerRow = new QHBoxLayout(divider);
    dividerRow->setContentsMargins(16, 0, 16, 0);
    dividerRow->addWidget(new Hairline(Qt::Horizontal, divider));
    outer->addWidget(divider);
    connect(&model_, &ViewModel::changed, this, &VoicesSection::render);
    // While the parent is not on screen yet, this call just sets stale_ and leaves the rows to
    // showEvent().
    render();
}

std::vector<QString> VoicesSection::lineCounts() const {
    std::vector<QString> out;
    // counts_ holds plain QWidget pointers, but render() puts nothing except TokenLabel objects in
    // it, so the cast to QLabel holds.
    for (auto* label : counts_) out.push_back(static_cast<QLabel*>(label)->text());
    return out;
}

std::vector<std::uint64_t> VoicesSection::colorsOf(const std::vector<std::string>& keys) const {
    std::vector<std::uint64_t> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
        // Without a callback the colour comes from seededColor(), the same choice render() makes
        // for the avatars, so the comparison matches what is drawn.
        const AdaptiveColor color = speakerColor_ ? speakerColor_(key) : seededColor(model_.naming(), key);
        // Both looks go into one number, dark above the low 32 bits and light in them: dark 1 with
        // light 2 gives 0x100000002. A change in either look alone makes the lists differ.
        out.push_back(std::uint64_t{color.dark} << 32 | color.light);
    }
    return out;
}

void VoicesSection::followColors() {
    // The page gives each voice its colour once it knows the voices' lanes,
    // which may be after the rows were laid out.
    if (colorsOf(keys_) != colors_) render();
}

void VoicesSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) render();
}

void VoicesSection::render() {
    const auto& all = model_.dadezKeys();
    // setVisible(true) can run showEvent() at once, and with stale_ set that is a nested render()
    // which lays out the rows. This outer call then finds nothing changed and just refreshes the
    // counts.
    setVisible(!all.empty());
    // isVisible() also needs the ancestors shown, so behind another tab it is false even right
    // after setVisible(true).
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    // The first voices are laid out, the rest counted: a meeting may have
    // hundreds of thousands. Each block is counted once.
    const std::vector<std::string> keys(all.begin(),
                                        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kListedPeople)));
    std::map<std::string, std::int64_t> lines;
    // Starting each listed voice at 0 gives a voice without blocks "0 lines" and lets linesOf()
    // call at() without throwing.
    for (const auto& key : keys) lines.emplace(key, 0);
    for (const auto& block : model_.blocks()) {
        // Blocks of voices beyond the listed ones find no entry and are passed over.
        if (const auto found = lines.find(block.speakerKey); found != lines.end()) ++found->second;
    }
    const auto linesOf = [&lines](const std::string& key) { return lines.at(key); };
    const auto countText = [&linesOf](const std::string& key) {
        return linesOf(key) == 1 ? QStringLiteral("1 line") : QString::number(linesOf(key)) + QStringLiteral(" lines");
    };
    std::vector<std::pair<std::string, QString>> shown;
    for (const auto& key : keys) shown.emplace_back(key, model_.speakerName(key));
    // An extra last entry carries the text for the unlisted voices, so a change in that text also
    // forces a new layout. It also means shown is never empty, so the first pass cannot match the
    // still empty shown_.
    shown.emplace_back(std::string(), moreNotListed(all.size() - keys.size()));
    const std::vector<std::uint64_t> colors = colorsOf(keys);
    if (shown == shown_ && colors == colors_) {
        // The same voices, only with more lines, as with every line a
        // recording hears: the rows stay, and so does a rename card open on
        // one of them with the name being typed in it.
        for (std::size_t i = 0; i < keys.size() && i < counts_.size(); ++i)
            static_cast<QLabel*>(counts_[i])->setText(countText(keys[i]));
        return;
    }
    shown_ = shown;
    colors_ = colors;
    keys_ = keys;
    // takeAt() hands over the layout item, so the item and its widget are both deleted here, and a
    // row takes its child controls with it.
    while (auto* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These lists still point at the deleted children, and more_ sat in the same layout, so all
    // are emptied before new rows are added.
    controls_.clear();
    renames_.clear();
    counts_.clear();
    more_ = nullptr;
    for (const auto& key : keys) {
        auto* row = new QWidget(rows_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        const AdaptiveColor color = speakerColor_ ? speakerColor_(key) : seededColor(model_.naming(), key);
        const auto initials = SpeakerIdentity::initials(key, model_.naming().assignedNames(), model_.ordinals(),
                                                        model_.naming().accountName());
        h->addWidget(new StudioAvatar(QString::fromStdString(initials), color, 28, row));
        auto* control =
            new SpeakerNameControl(model_.naming(), key, QStringLiteral("dadez-") + QString::fromStdString(key), row);
        control->setSpeaker(model_.speakerName(key), color);
        h->addWidget(control);
        h->addStretch(1);
        auto* count = new TokenLabel(countText(key), Studio::font(12), Studio::muted, row);
        h->addWidget(count);
        auto* rename = new StudioButton(StudioButton::Kind::outline, 28, QStringLiteral("Rename"), row);
        rename->setAccessibleName(QStringLiteral("Rename ") + model_.speakerName(key));
        // The key is captured by value because the click comes long after the loop. The id is
        // built just as for the control above, so both name the same row.
        connect(rename, &QAbstractButton::clicked, this, [this, key] {
            model_.naming().beginRename(key, QStringLiteral("dadez-") + QString::fromStdString(key));
        });
        h->addWidget(rename);
        rowsLayout_->addWidget(row);
        controls_.push_back(control);
        renames_.push_back(rename);
        counts_.push_back(count);
    }
    if (all.size() > keys.size()) {
        more_ = new TokenLabel(moreNotListed(all.size() - keys.size()), Studio::font(12), Studio::muted, rows_);
        more_->setObjectName(QStringLiteral("voicesNotListed"));
        rowsLayout_->addWidget(more_);
    }
}

QString VoicesSection::moreText() const { return more_ ? more_->text() : QString(); }

}  // namespace vd::app::workspace::transcript

/*
 * Keeps a string together with runs of attributes, and finds the lines within it. The functions
 * here keep the runs sorted, non-empty and without gaps, so they cover the text exactly, which the
 * binary search by position depends on. Cutting, replacing and restyling build a new text from mid
 * and append rather than shifting runs in place, and append merges equal neighbours where pieces
 * meet.
 */
#include "app/MeetingWorkspace/Notes/NotesText.hpp"

#include <algorithm>
#include <array>

namespace vd::app::notes {
namespace {

// Indexed by the value of Block and cast back from the index, so the order must match the
// enumerators: "quote" is entry 8 and stands for the block of value 8.
constexpr std::array<const char16_t*, 18> kBlockNames = {
    u"body", u"h1",       u"h2",     u"h3",    u"h4",      u"h5",        u"bullet",  u"ordered", u"quote",
    u"task", u"decision", u"center", u"right", u"justify", u"codeBlock", u"eyebrow", u"lead",    u"tableCell"};

}  // namespace

QString blockName(Block block) { return QString::fromUtf16(kBlockNames[static_cast<std::size_t>(block)]); }

std::optional<Block> blockNamed(QStringView name) {
    for (std::size_t i = 0; i < kBlockNames.size(); ++i) {
        if (name == QStringView(kBlockNames[i])) return static_cast<Block>(i);
    }
    return std::nullopt;
}

bool isList(Block b) { return b == Block::bullet || b == Block::ordered || b == Block::task || b == Block::decision; }
// Relies on h1 to h5 being consecutive in Block.
bool isHeading(Block b) { return b >= Block::h1 && b <= Block::h5; }
bool isDocStyle(Block b) { return b == Block::eyebrow || b == Block::lead; }

// Empty text adds no run, so its attributes are dropped. Equal attributes lengthen the last run
// instead of adding one.
void AttributedText::append(const QString& text, const RunAttributes& attributes) {
    if (text.isEmpty()) return;
    const int start = length();
    text_ += text;
    if (!runs_.empty() && runs_.back().attributes == attributes) {
        runs_.back().length += static_cast<int>(text.size());
    } else {
        runs_.push_back({start, static_cast<int>(text.size()), attributes});
    }
}

void AttributedText::append(const AttributedText& other) {
    if (other.runs_.empty()) return;
    // Taken before the text grows, since the copied runs are shifted by the old length. Only the
    // first of them can merge with the last run here.
    const int offset = length();
    text_ += other.text_;
    auto first = other.runs_.begin();
    if (!runs_.empty() && runs_.back().attributes == first->attributes) {
        runs_.back().length += first->length;
        ++first;
    }
    for (auto it = first; it != other.runs_.end(); ++it)
        runs_.push_back({it->start + offset, it->length, it->attributes});
}

// Finds the last run starting at or before INDEX. With runs starting at 0 and 5, index 4 gives run
// 0 and index 5 gives run 1; an index past the end gives the last run.
std::size_t AttributedText::runIndexAt(int index) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), index, [](int i, const Run& r) { return i < r.start; });
    return it == runs_.begin() ? 0 : static_cast<std::size_t>(it - runs_.begin() - 1);
}

// The text must not be empty, as there would be no run to refer to.
const RunAttributes& AttributedText::attributesAt(int index) const { return runs_[runIndexAt(index)].attributes; }

// Visits runs clipped to RANGE, so the first and last may be parts of a stored run. VISIT must not
// change this text, whose runs are being walked.
void AttributedText::forEachRun(TextRange range,
                                const std::function<void(TextRange, const RunAttributes&)>& visit) const {
    const int end = std::min(range.end(), length());
    if (range.start >= end) return;
    for (std::size_t i = runIndexAt(range.start); i < runs_.size() && runs_[i].start < end; ++i) {
        const int s = std::max(range.start, runs_[i].start);
        const int e = std::min(end, runs_[i].start + runs_[i].length);
        if (s < e) visit({s, e - s}, runs_[i].attributes);
    }
}

AttributedText AttributedText::mid(TextRange range) const {
    AttributedText out;
    range.start = std::clamp(range.start, 0, length());
    range.length = std::clamp(range.length, 0, length() - range.start);
    if (range.length == 0) return out;
    out.text_ = text_.mid(range.start, range.length);
    for (std::size_t i = runIndexAt(range.start); i < runs_.size() && runs_[i].start < range.end(); ++i) {
        const int s = std::max(range.start, runs_[i].start);
        const int e = std::min(range.end(), runs_[i].start + runs_[i].length);
        if (s < e) out.runs_.push_back({s - range.start, e - s, runs_[i].attributes});
    }
    return out;
}

// The range is clamped here as well as in mid, because its end is needed again to cut the tail.
void AttributedText::replace(TextRange range, const AttributedText& with) {
    range.start = std::clamp(range.start, 0, length());
    range.length = std::clamp(range.length, 0, length() - range.start);
    AttributedText out = mid({0, range.start});
    out.append(with);
    out.append(mid({range.end(), length() - range.end()}));
    *this = std::move(out);
}

// EDIT is called on a copy of each run's attributes within RANGE. Appending the results merges
// runs that the edit has made equal.
void AttributedText::editAttributes(TextRange range, const std::function<void(RunAttributes&)>& edit) {
    AttributedText out = mid({0, range.start});
    forEachRun(range, [&](TextRange r, const RunAttributes& a) {
        RunAttributes changed = a;
        edit(changed);
        out.append(text_.mid(r.start, r.length), changed);
    });
    out.append(mid({range.end(), length() - range.end()}));
    *this = std::move(out);
}

// A break belongs to the line it ends: in "ab\ncd" index 2 gives {0, 2} and index 3 gives {3, 2}.
TextRange AttributedText::lineAt(int index) const {
    index = std::clamp(index, 0, length());
    // Index 0 is handled apart because lastIndexOf takes -1 to mean the last character and would
    // search the whole text.
    const int start = index == 0 ? 0 : static_cast<int>(text_.lastIndexOf(u'\n', index - 1)) + 1;
    int end = static_cast<int>(text_.indexOf(u'\n', index));
    if (end < 0) end = length();
    return {start, end - start};
}

// The result includes the last line's break if it has one. In "ab\ncd" the range {0, 3} stays {0,
// 3}, while {1, 3} reaches into "cd" and gives {0, 5}.
TextRange AttributedText::linesTouching(TextRange range) const {
    const TextRange first = lineAt(range.start);
    // A range ending just after a break does not take in the next line.
    const int lastIndex = range.length > 0 ? range.end() - 1 : range.start;
    const TextRange last = lineAt(std::max(lastIndex, range.start));
    int end = last.end();
    if (end < length()) ++end;  // the break
    return {first.start, end - first.start};
}

}  // namespace vd::app::notes

/*
 * Turns meeting data into what the workspace shows: time labels, typed markers, follow-up counts,
 * search hits, speaker rosters, exported text, and the match between play time and a place in a
 * block's text. Most of it is free functions that work from their arguments alone. BlockSearch and
 * SpeakerRosters instead keep results between calls, so they pay off only when the same object is
 * asked again; their methods here take no lock, so one object must not be used from two threads at
 * once.
 */
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

#include <QLocale>

#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <algorithm>
#include <cmath>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {
namespace {

// Line breaks do not count, so trimming with this never joins or drops lines; a no-break space
// does count.
bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Returns a view into the caller's text, so that text must outlive the result.
QStringView trimmedSpacesAndTabs(QStringView s) {
    while (!s.isEmpty() && isSpaceOrTab(s.front())) s = s.mid(1);
    while (!s.isEmpty() && isSpaceOrTab(s.back())) s.chop(1);
    return s;
}

// TEXT folded unit by unit as a search without regard to case compares it:
// each unit by the folding of its character (a low surrogate by its whole
// pair's), so that holding a folded query is holding the query itself.
QString foldedForSearch(QStringView text) {
    // One unit out for each unit in: BlockSearch relies on this when it cuts the folded texts by
    // length.
    QString out(text.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    const char16_t* from = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = from[i];
        // The quick way for ASCII, which needs no Unicode lookup.
        if (c < 0x80) {
            to[i] = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
            continue;
        }
        // The high surrogate before it was written as it is; only the low one carries the folding
        // of the pair.
        if (QChar::isLowSurrogate(c) && i > 0 && QChar::isHighSurrogate(from[i - 1]))
            c = QChar::surrogateToUcs4(from[i - 1], from[i]);
        to[i] = static_cast<char16_t>(QChar::toCaseFolded(c));
    }
    return out;
}

// Whole seconds of SECONDS, at least 0; what is no finite number reads 0
// and a huge count is capped well inside the integer's range.
long long wholeSeconds(double seconds) {
    // The test is written as a negation because NaN fails every comparison and so reads 0.
    // Positive infinity passes it and takes the cap.
    const double s = std::trunc(seconds);
    if (!(s > 0)) return 0;
    return s < 1e15 ? static_cast<long long>(s) : static_cast<long long>(1e15);
}

// The one rule for what counts as a follow-up; the lists and counts below all go through it, and
// quotes stay out.
bool isApprovable(const MeetingMarker& m) {
    return m.kind == MeetingMarker::Kind::task || m.kind == MeetingMarker::Kind::decision;
}

// The user-perceived characters of a block's text, and whether each is
// white space.
std::vector<bool> whiteSpaceByCharacter(const std::string& text) {
    // Entries are counted in user-perceived characters, not bytes or UTF-16 units, because the
    // spans' start and end are used as indices into this list. A character of several units is
    // judged by its first.
    std::vector<bool> spaces;
    for (const auto& c : vd::unicode::characters(text)) {
        const QString q = QString::fromStdString(c);
        spaces.push_back(!q.isEmpty() && q.at(0).isSpace());
    }
    return spaces;
}

}  // namespace

// Hours appear only when there are some: 125 gives 2:05 and 3725 gives 1:02:05. Infinity is turned
// away here, since wholeSeconds would give it the cap and not 0.
QString clockLabel(double seconds) {
    const long long s = std::isfinite(seconds) ? wholeSeconds(seconds) : 0;
    if (s >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

std::vector<std::string> dadezKeys(const std::vector<std::string>& keys, const SpeakerIdentity::Ordinals& ordinals) {
    std::vector<std::string> distinct;
    // Views of KEYS, not copies: they may run to hundreds of thousands.
    std::unordered_set<std::string_view> seen;
    // Only the first of equal keys is taken, so the list handed on for ordering has no repeats.
    for (const auto& key : keys)
        if (seen.insert(key).second) distinct.push_back(key);
    return SpeakerIdentity::ordered(distinct, ordinals);
}

QString moreNotListed(std::size_t count) {
    if (count == 0) return {};
    return QStringLiteral("and %1 more").arg(QLocale().toString(static_cast<qulonglong>(count)));
}

QString noFileManagerMessage(const std::string& why) {
    return QStringLiteral("No file manager could show the recording: ") + QString::fromStdString(why) +
           QLatin1Char('.');
}

// Unlike clockLabel it shows all three fields from the start, so 125 reads 00:02:05. Hours grow
// past two digits when needed.
QString timerLabel(double seconds) {
    const long long s = wholeSeconds(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Takes milliseconds and has no hours field, so minutes run past 59: 3725000 gives 62:05. Part
// seconds are dropped, not rounded.
QString blockStamp(double ms) {
    const double seconds = std::trunc(ms / 1000);
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// True when the character just before the caret is a slash that opens the text or a line; "and/or"
// does not trigger. The test for caret 1 comes first, as there is no character before the slash to
// read then.
bool isSlashTrigger(QStringView text, int caret) {
    if (caret < 1 || caret > text.size() || text[caret - 1] != u'/') return false;
    return caret == 1 || text[caret - 2] == u'\n';
}

// Reads "/Task  call Ann" as a task with the text "call Ann". The word must match whole, so
// "/tasks" is no command. The text may come back empty, unlike in typedMarker.
std::optional<SlashCommand> slashCommand(QStringView line) {
    const QStringView trimmed = trimmedSpacesAndTabs(line);
    if (!trimmed.startsWith(u'/')) return std::nullopt;
    qsizetype end = 1;
    while (end < trimmed.size() && !trimmed[end].isSpace()) ++end;
    // The word ends at any white space, or at the end of the line, and its case does not matter.
    const QString word = trimmed.mid(1, end - 1).toString().toLower();
    SlashCommand command;
    if (word == u"task") {
        command.kind = MeetingMarker::Kind::task;
    } else if (word == u"decision") {
        command.kind = MeetingMarker::Kind::decision;
    } else if (word == u"quote") {
        command.kind = MeetingMarker::Kind::quote;
    } else {
        return std::nullopt;
    }
    command.text = trimmedSpacesAndTabs(trimmed.mid(1 + word.size())).toString();
    return command;
}

std::optional<SlashCommand> typedMarker(QStringView line) {
    const QStringView trimmed = trimmedSpacesAndTabs(line);
    static const std::pair<QStringView, MeetingMarker::Kind> marks[] = {
        {u"[ ]", MeetingMarker::Kind::task},
        {u"todo:", MeetingMarker::Kind::task},
        {u"task:", MeetingMarker::Kind::task},
        {u"decision:", MeetingMarker::Kind::decision},
    };
    for (const auto& [mark, kind] : marks) {
        if (!trimmed.startsWith(mark, Qt::CaseInsensitive)) continue;
        SlashCommand command{kind, trimmedSpacesAndTabs(trimmed.mid(mark.size())).toString()};
        // A mark with nothing after it is not a marker yet.
        if (command.text.isEmpty()) return std::nullopt;
        return command;
    }
    return std::nullopt;
}

std::vector<MeetingMarker> approvable(const std::vector<MeetingMarker>& markers) {
    std::vector<MeetingMarker> out;
    std::copy_if(markers.begin(), markers.end(), std::back_inserter(out), isApprovable);
    return out;
}

int pendingCount(const std::vector<MeetingMarker>& markers) {
    return static_cast<int>(
        std::count_if(markers.begin(), markers.end(), [](const auto& m) { return isApprovable(m) && !m.approved; }));
}

// Gives nothing when there are no follow-ups. Approved ones are counted whether sent or not, so
// one sent, one approved and one open read "3 follow-ups · 2 approved".
std::optional<QString> followUpsLine(const std::vector<MeetingMarker>& markers) {
    const auto items = approvable(markers);
    if (items.empty()) return std::nullopt;
    const auto approved = std::count_if(items.begin(), items.end(), [](const auto& m) { return m.approved; });
    QString line = QStringLiteral("%1 follow-up%2").arg(items.size()).arg(items.size() == 1 ? "" : "s");
    if (approved > 0) line += QStringLiteral(" · %1 approved").arg(approved);
    return line;
}

std::optional<QString> followUpsSummary(const std::vector<MeetingMarker>& markers) {
    const auto items = approvable(markers);
    if (items.empty()) return std::nullopt;
    long long filed = 0, approved = 0, toReview = 0;
    for (const auto& m : items) {
        // The same three markers read "1 filed · 1 approved · 1 to review" here, because an
        // approved marker that was sent counts as filed only. Each item raises at least one count,
        // so the joined line is never empty.
        if (m.sent) ++filed;
        if (m.approved && !m.sent) ++approved;
        if (!m.approved) ++toReview;
    }
    QStringList parts;
    if (filed > 0) parts << QStringLiteral("%1 filed").arg(filed);
    if (approved > 0) parts << QStringLiteral("%1 approved").arg(approved);
    if (toReview > 0) parts << QStringLiteral("%1 to review").arg(toReview);
    return parts.join(QStringLiteral(" · "));
}

// Starts with an empty cache, so a query folds every block anew; a caller that searches repeatedly
// should hold a BlockSearch.
std::vector<std::size_t> filteredIndices(const std::vector<TranscriptBlock>& blocks, QStringView query) {
    return BlockSearch().filtered(blocks, query);
}

namespace {

// What a block's folded texts are made from: its text and speaker, told
// apart from any other by their lengths and hashes.
std::uint64_t foldSource(const TranscriptBlock& block) {
    // Kept in place of the block's strings, so a change is noticed without storing a second copy
    // of them. The text's length goes into the upper half and the speaker's into the lower.
    std::uint64_t h = std::hash<std::string>{}(block.text);
    h ^= std::hash<std::string>{}(block.speaker) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= (static_cast<std::uint64_t>(block.text.size()) << 32) ^ block.speaker.size();
    return h;
}

}  // namespace

// Returns the indices of matching blocks in rising order. Folded texts lie end to end in folds_,
// each block's text followed by its speaker, and folded_ records where each begins and how long
// both parts are.
std::vector<std::size_t> BlockSearch::filtered(const std::vector<TranscriptBlock>& blocks, QStringView query) {
    // Nothing searched lists every block and folds none: a meeting opened
    // with hundreds of thousands of blocks is not folded before anyone
    // searches it (the first keystroke folds them once).
    const QStringView q = trimmedSpacesAndTabs(query);
    if (q.isEmpty()) {
        std::vector<std::size_t> out(blocks.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
        return out;
    }
    // Brought up to date from the first block that changed (a live
    // transcript's last one grows) to the end.
    std::size_t first = 0;
    const std::size_t kept = std::min(folded_.size(), blocks.size());
    while (first < kept && folded_[first].source == foldSource(blocks[first])) ++first;
    // Also true when the list has become shorter. Cutting at this block's offset leaves all
    // earlier offsets valid: with blocks of 13, 23 and 8 folded units, a change in the third cuts
    // folds_ to 36 and folds only that block again.
    if (first < folded_.size()) {
        folds_.truncate(folded_[first].at);
        folded_.resize(first);
    }
    folded_.reserve(blocks.size());
    for (std::size_t i = first; i < blocks.size(); ++i) {
        const QString text = foldedForSearch(QString::fromStdString(blocks[i].text));
        const QString speaker = foldedForSearch(QString::fromStdString(blocks[i].speaker));
        // The offset is the length of folds_ before this block is added, so the entry must be made
        // ahead of the two appends.
        folded_.push_back({foldSource(blocks[i]), folds_.size(), static_cast<std::uint32_t>(text.size()),
                           static_cast<std::uint32_t>(speaker.size())});
        folds_ += text;
        folds_ += speaker;
    }
    std::vector<std::size_t> out;
    const QString needle = foldedForSearch(q);
    const QStringView folds(folds_);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Folded& f = folded_[i];
        // Text and speaker are searched apart, so that a query cannot match across the border
        // between them.
        if (folds.sliced(f.at, f.textLength).contains(needle) ||
            folds.sliced(f.at + f.textLength, f.speakerLength).contains(needle))
            out.push_back(i);
    }
    return out;
}

// "Q3: plan/budget" gives "Q3- plan-budget — transcript.txt"; a blank title gives "Meeting
// transcript.txt". The slash has to go because it would split the name into folders.
QString transcriptExportFilename(QStringView title) {
    const QString trimmed = title.toString().trimmed();
    QString base = trimmed.isEmpty() ? QStringLiteral("Meeting transcript") : trimmed + QStringLiteral(" — transcript");
    base.replace(u'/', u'-').replace(u':', u'-');
    return base + QStringLiteral(".txt");
}

QString savedButNotShown(const std::filesystem::path& file, const std::string& why) {
    return QStringLiteral("Saved to %1. No file manager could show it: %2.")
        .arg(QString::fromStdString(file.string()), QString::fromStdString(why));
}

// Keys in the order they are first heard. The set holds views into BLOCKS, which stays unchanged
// while it is in use.
std::vector<std::string> orderedBlockKeys(const std::vector<TranscriptBlock>& blocks) {
    std::vector<std::string> keys;
    std::unordered_set<std::string_view> seen;
    for (const TranscriptBlock& block : blocks)
        if (seen.insert(block.speakerKey).second) keys.push_back(block.speakerKey);
    return keys;
}

SpeakerIdentity::Ordinals pageOrdinals(const std::vector<TranscriptBlock>& blocks,
                                       const std::vector<std::string>& extra) {
    // A key of EXTRA already heard keeps the place it was first heard at:
    // the numbering goes by each key's first place, so repeats may stay
    // (no set of hundreds of thousands of keys is made to drop them).
    std::vector<std::string_view> keys;
    keys.reserve(blocks.size() + extra.size());
    // The transcript's keys go in ahead of EXTRA, so a key found only in EXTRA has a later place
    // than every key heard.
    for (const TranscriptBlock& block : blocks) keys.push_back(block.speakerKey);
    keys.insert(keys.end(), extra.begin(), extra.end());
    return SpeakerIdentity::ordinalsOfViews(keys);
}

SharedRoster speakerRoster(const std::vector<TranscriptBlock>& blocks, const std::vector<std::string>& recordKeys) {
    SpeakerRoster made;
    // Numbered with the record's keys included, although only the transcript's speakers are listed
    // below.
    made.ordinals = pageOrdinals(blocks, recordKeys);
    // Those who spoke in the transcript shown: a key the record lists
    // without a line of its own is no one to show.
    made.keys = SpeakerIdentity::ordered(orderedBlockKeys(blocks), made.ordinals);
    return std::make_shared<const SpeakerRoster>(std::move(made));
}

// Looks for a roster made from the same blocks handle and equal record keys, and makes and keeps
// one if there is none. Without blocks the roster is made each time and not kept.
SharedRoster SpeakerRosters::of(const panel::SharedBlocks& blocks, const std::vector<std::string>& recordKeys) {
    if (!blocks) return speakerRoster({}, recordKeys);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        // The page's own record's keys are the very list kept: not compared
        // key by key.
        if (it->blocks == blocks && (it->recordKeys.get() == &recordKeys || *it->recordKeys == recordKeys))
            return it->roster;
    SharedRoster made = speakerRoster(*blocks, recordKeys);
    // The caller's list is only borrowed, so the entry gets a copy of its own.
    keep(blocks, std::make_shared<const std::vector<std::string>>(recordKeys), made);
    return made;
}

// Keeps at most one entry for a blocks handle: new record keys replace the former roster. The
// newest goes first, so the resize drops those kept longest ago; a hit in of() does not move an
// entry up.
void SpeakerRosters::keep(panel::SharedBlocks blocks, SharedKeys recordKeys, SharedRoster roster) {
    if (!blocks || !recordKeys || !roster) return;
    std::erase_if(entries_, [&](const Entry& e) { return e.blocks == blocks; });
    entries_.insert(entries_.begin(), Entry{std::move(blocks), std::move(recordKeys), std::move(roster)});
    if (entries_.size() > kKept) entries_.resize(kKept);
}

// Writes one line per block, such as "[62:05] Ann: Hello", with line breaks between blocks and
// none at the end.
std::string transcriptText(const std::vector<TranscriptBlock>& blocks,
                           const std::optional<SpeakerIdentity::Names>& names,
                           const SpeakerIdentity::Ordinals& ordinals, const std::optional<std::string>& accountName) {
    std::string text;
    // Speakers repeat on every other line: name each key once.
    std::map<std::string, std::string> named;
    // Large enough because wholeSeconds caps its result at 1e15, which leaves at most 14 digits of
    // minutes.
    char stamp[48];
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TranscriptBlock& block = blocks[i];
        auto found = named.find(block.speakerKey);
        if (found == named.end())
            found = named
                        .emplace(block.speakerKey,
                                 SpeakerIdentity::displayName(block.speakerKey, names, ordinals, accountName))
                        .first;
        const long long s = wholeSeconds(block.atMs / 1000);
        std::snprintf(stamp, sizeof stamp, "[%lld:%02lld] ", s / 60, s % 60);
        if (i > 0) text += '\n';
        text += stamp;
        text += found->second;
        text += ": ";
        text += block.text;
    }
    return text;
}

// The last block in the list that has started by MS. With starts at 1000, 4000 and 9000, 5000
// gives 1, and 500, before them all, gives 0. Of blocks with equal starts the later wins.
std::optional<std::size_t> blockIndex(double ms, const std::vector<TranscriptBlock>& blocks) {
    if (blocks.empty()) return std::nullopt;
    for (std::size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i].atMs <= ms) return i;
    }
    return 0;
}

// Finds how far into the block speech has come at clockMs, as the end of the word being spoken.
// Gives nothing while no span has started. For "hello brave world" as one span of 17 characters
// from 1000 to 2000 ms, 1400 gives ceil(0.4 * 17) = 7, which moves on to 11, the end of "brave".
std::optional<SpokenPosition> spokenPosition(const TranscriptBlock& block, double clockMs, const Pace& pace) {
    std::optional<std::size_t> found;
    for (std::size_t i = block.spans.size(); i-- > 0;) {
        if (block.spans[i].startMs <= clockMs) {
            found = i;
            break;
        }
    }
    if (!found) return std::nullopt;
    const auto& span = block.spans[*found];
    const std::int64_t len = span.end - span.start;
    std::optional<double> paced = pace ? pace(span.startMs, span.endMs, clockMs) : std::nullopt;
    // Without an answer from PACE, speech is taken to run evenly. The floor of 1 ms keeps a span
    // without duration from dividing by zero.
    double fraction = paced ? *paced : (clockMs - span.startMs) / std::max(span.endMs - span.startMs, 1.0);
    // NaN has to be caught first: clamp would let it through, and turning it into an integer is
    // undefined.
    fraction = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    const std::int64_t g = span.start + static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(len)));
    const auto spaces = whiteSpaceByCharacter(block.text);
    const auto count = static_cast<std::int64_t>(spaces.size());
    // At the very start of a span this already reaches the end of its first word. The test against
    // count stops the walk if the span reaches past the text.
    std::int64_t p = g;
    while (p < span.end && p < count && p >= 0 && !spaces[static_cast<std::size_t>(p)]) ++p;
    return SpokenPosition{*found, std::min(span.end, p)};
}

// The way back from spokenPosition: the time at which the word holding CHARACTER begins. In its
// example, character 8 steps back to 6, the "b" of "brave", and gives 1000 + 1000 * 6 / 17, about
// 1353 ms.
double clockMs(std::int64_t character, const TranscriptBlock& block, const Pace& pace) {
    if (block.spans.empty()) return block.atMs;
    // Stays the first span when the character lies before them all.
    const TranscriptBlock::Span* span = &block.spans.front();
    for (std::size_t i = block.spans.size(); i-- > 0;) {
        if (block.spans[i].start <= character) {
            span = &block.spans[i];
            break;
        }
    }
    // The inner max keeps the upper bound from falling below the lower one for an empty span,
    // which clamp does not allow.
    std::int64_t g = std::clamp(character, span->start, std::max(span->start, span->end - 1));
    const auto spaces = whiteSpaceByCharacter(block.text);
    const auto count = static_cast<std::int64_t>(spaces.size());
    while (g > span->start && g <= count && !spaces[static_cast<std::size_t>(g - 1)]) --g;
    // The first word needs no reckoning, and an empty span must not reach the division below.
    if (g <= span->start || span->end - span->start < 1) return span->startMs;
    const double h = static_cast<double>(g - span->start) / static_cast<double>(span->end - span->start);
    // Asks whether PACE has an answer for this span at all, not how large it is; otherwise the
    // even reckoning at the end is used.
    if (pace && pace(span->startMs, span->endMs, span->endMs)) {
        double lo = span->startMs, hi = span->endMs;
        // PACE gives a fraction for a time, so the time for a fraction is found by halving, which
        // needs a pace that never falls as time goes on. A span of 1000 ms takes 11 halvings to
        // come within 0.5 ms; later rounds do nothing.
        for (int i = 0; i < 32; ++i) {
            if (hi - lo <= 0.5) continue;
            const double mid = (lo + hi) / 2;
            if (h > pace(span->startMs, span->endMs, mid).value_or(0)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        // The later bound is returned because the pace has reached the word there, while at lo it
        // may still fall short.
        return hi;
    }
    return span->startMs + (span->endMs - span->startMs) * h;
}

// Gives an empty string when there is no error. The file system's error is caught ahead of
// std::exception, its base, which would otherwise take it and lose the path.
std::string writeFailureInWords(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::filesystem::filesystem_error& e) {
        // The file written (or its temporary copy) lies in the recordings
        // folder, which the words name.
        return MeetingStore::writeFailureInWords(e, e.path1().parent_path());
    } catch (const std::exception& e) {
        // An error without words of its own still gets some, since an empty result stands for no
        // error.
        return *e.what() ? e.what() : "failed";
    } catch (...) {
        return "failed";
    }
}

}  // namespace vd::app::workspace

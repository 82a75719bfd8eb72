/*
 * Both sides of the comparison go through one path: topics() cuts notes into titles and bodies,
 * and terms() and stem() reduce these and the transcript to the same short word forms, so a change
 * to either function shifts both. The constructor works out term weights and topic vectors once,
 * and score() then only reads them. observeScores() holds the moving part: the current candidate
 * and the topic states, which depend on the calls before, so windows have to arrive in time order.
 */
#include "app/MeetingWorkspace/Info/AgendaCoverage.hpp"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_set>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::info {

namespace {

constexpr double kWinScore = 0.34;
// Two topics sharing the same spoken words score close together, and neither wins until one pulls
// ahead by this much.
constexpr double kWinLead = 0.07;

// The tables below are never destroyed: a coverage pass still running on
// the executor as the program quits reads them after main has returned.
const std::unordered_set<std::string>& stopWords() {
    // Entries are compared with whole lower-case words before stemming, so each inflected form
    // needs its own entry.
    static const auto& words = *new const std::unordered_set<std::string>{
        "the",    "and",   "for",   "that",  "this",  "with",   "you",    "your",  "are",    "was",   "were",
        "have",   "has",   "had",   "but",   "not",   "what",   "when",   "who",   "will",   "would", "could",
        "should", "there", "their", "they",  "them",  "then",   "than",   "about", "just",   "like",  "from",
        "into",   "out",   "our",   "can",   "did",   "does",   "doing",  "done",  "get",    "got",   "going",
        "yeah",   "okay",  "right", "think", "know",  "mean",   "really", "also",  "some",   "any",   "all",
        "one",    "two",   "three", "its",   "it's",  "i'm",    "we're",  "let's", "that's", "don't", "because",
        "which",  "where", "how",   "why",   "more",  "much",   "very",   "been",  "being",  "here",  "over",
        "need",   "want",  "make",  "made",  "thing", "things", "notes",  "note",  "item",   "items", "collect"};
    return words;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The word as user-perceived characters (one byte each for ASCII).
std::vector<std::string> characterList(const std::string& word) {
    if (isAscii(word)) {
        std::vector<std::string> out;
        out.reserve(word.size());
        for (char c : word) out.emplace_back(1, c);
        return out;
    }
    return vd::unicode::characters(word);
}

std::string joined(const std::vector<std::string>& chars, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < chars.size(); ++i) out += chars[i];
    return out;
}

// The size test comes first because std::equal would otherwise read past the front of the shorter
// CHARS.
bool endsWith(const std::vector<std::string>& chars, const std::vector<std::string>& suffix) {
    if (suffix.size() > chars.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), chars.rbegin());
}

// True when the whole piece is a number that fits 64 bits: "2024" is, "3rd" is not because parsing
// stops early, and a 20-digit run of nines is not because it overflows.
bool isDecimalInt64(const std::string& piece) {
    std::int64_t value = 0;
    const char* first = piece.data();
    const char* last = first + piece.size();
    // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over by hand.
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

}  // namespace

std::string topicStateName(TopicState state) {
    switch (state) {
        case TopicState::upcoming: return "upcoming";
        case TopicState::now: return "now";
        case TopicState::covered: return "covered";
    }
    return "upcoming";
}

// The inverse of topicStateName(); the match is exact, and any other spelling gives no state.
std::optional<TopicState> topicStateNamed(const std::string& name) {
    if (name == "upcoming") return TopicState::upcoming;
    if (name == "now") return TopicState::now;
    if (name == "covered") return TopicState::covered;
    return std::nullopt;
}

// An empty result sends score() down its purely lexical branch, where the keyword share counts in
// full instead of by 0.7.
std::optional<std::vector<double>> NaturalLanguageEmbedder::vector(const std::string&) const { return std::nullopt; }

// A body runs from the end of its heading to the next heading of any matched level, and text
// before the first heading belongs to no topic. A heading without text yields no topic but still
// ends the body before it: "<h1>A</h1>x<h2></h2>y<h2>B</h2>z" gives A with "x" and B with "z".
std::vector<AgendaTopic> AgendaCoverageTracker::topics(const std::string& notesHTML) {
    // The back-reference makes the closing tag match the opening level, the lazy group stops at
    // the first such tag, and the dot option lets a heading span lines.
    static const auto& heading = *new const QRegularExpression(
        QStringLiteral("<h([1-3])[^>]*>(.*?)</h\\1>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (!heading.isValid()) return {};
    const QString html = QString::fromStdString(notesHTML);
    struct Match {
        qsizetype start, end;
        QString inner;
    };
    // All positions are gathered first because each body needs the start of the following heading.
    std::vector<Match> matches;
    for (auto it = heading.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        matches.push_back({m.capturedStart(0), m.capturedEnd(0), m.captured(2)});
    }
    std::vector<AgendaTopic> out;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        auto title = plainText(matches[i].inner.toStdString());
        if (title.empty()) continue;
        const auto bodyEnd = i + 1 < matches.size() ? matches[i + 1].start : html.size();
        const auto body = html.mid(matches[i].end, bodyEnd - matches[i].end);
        out.push_back({std::move(title), plainText(body.toStdString())});
    }
    return out;
}

std::string AgendaCoverageTracker::plainText(const std::string& html) {
    static const auto& tag = *new const QRegularExpression(QStringLiteral("<[^>]+>"));
    QString text = QString::fromStdString(html);
    // Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as visible text.
    // Each tag leaves a space, which keeps the words of neighbouring list items or paragraphs
    // apart.
    text.replace(tag, QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    const std::u32string points = vd::text::codePoints(text.toStdString());
    std::string out;
    std::string piece;
    // A space is written only between two pieces, so runs of whitespace shrink to one and none
    // stands at either end: "<p>Q&amp;A</p><p>Next</p>" becomes "Q&A Next".
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    for (char32_t c : points) {
        if (vd::text::isWhitespace(c)) {
            flush();
        } else {
            piece += vd::text::encodeUtf8(c);
        }
    }
    flush();
    return out;
}

// Repeated words stay repeated, which the constructor relies on to add up weights. "Budgeting for
// 2024 plans" gives "budget" and "plan": the stop word and the number are dropped.
std::vector<std::string> AgendaCoverageTracker::terms(const std::string& text) {
    const std::string lower = isAscii(text) ? vd::text::lowerAscii(text) : vd::unicode::lowercased(text);
    std::vector<std::string> out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        // Length is counted in characters, not bytes, so a two-letter accented word is dropped
        // just like a two-letter ASCII one.
        const bool longEnough = isAscii(piece) ? piece.size() > 2 : vd::unicode::characterCount(piece) > 2;
        // The filters see the whole word and only then is it stemmed; a stem may be one that the
        // stop list would have caught.
        if (longEnough && !stopWords().count(piece) && !isDecimalInt64(piece)) out.push_back(stem(piece));
        piece.clear();
    };
    if (isAscii(lower)) {
        for (char c : lower) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                piece += c;
            } else {
                flush();
            }
        }
    } else {
        for (char32_t c : vd::text::codePoints(lower)) {
            // Marks count as part of a word, so a letter written with a separate combining accent
            // does not split it.
            if (vd::unicode::isLetterOrMark(c) || vd::unicode::isNumeric(c)) {
                piece += vd::text::encodeUtf8(c);
            } else {
                flush();
            }
        }
    }
    flush();
    return out;
}

namespace {

// The same rules over bytes, for the ASCII words that make up most speech.
std::string stemAscii(std::string word) {
    // Order matters, as only the first fitting suffix is removed: "ies" has to stand before "es"
    // and "s", or "summaries" would lose too little to meet "summary".
    static const char* const suffixes[] = {"ications", "ication", "ations", "ation", "ments", "ment", "ings", "ing",
                                           "ies",      "ied",     "ers",    "er",    "ed",    "es",   "ly",   "s"};
    for (const char* suffix : suffixes) {
        const std::string_view s(suffix);
        // At least three letters must remain. "sings" is too short to lose "ings" and falls
        // through to "s", giving "sing". The size test also keeps the substr start in range.
        if (word.size() > s.size() + 2 && std::string_view(word).substr(word.size() - s.size()) == s) {
            word.resize(word.size() - s.size());
            break;
        }
    }
    const auto n = word.size();
    // Undoes consonant doubling, so "planning" goes through "plann" to "plan". Vowels, l and s
    // stay doubled, which lets "calling" still meet "call".
    if (n > 3 && word[n - 1] == word[n - 2] && std::string_view("aeiouls").find(word[n - 1]) == std::string_view::npos)
        word.pop_back();
    // Brings "summary" to "summar", the same stem that "summaries" reaches by losing "ies".
    if (word.size() > 4 && word.back() == 'y') word.pop_back();
    // The cut joins longer relatives: "presentation" loses "ation" and, like "present", ends as
    // "presen".
    if (word.size() > 6) word.resize(6);
    return word;
}

}  // namespace

// Words beyond ASCII follow the same steps on lists of characters, so neither the suffix removal
// nor the final cut to six can split a multi-byte character. Both versions must change together,
// or words would be stemmed by different rules depending on their script.
std::string AgendaCoverageTracker::stem(const std::string& word) {
    if (isAscii(word)) return stemAscii(word);
    static const auto& suffixes = *[] {
        auto* list = new std::vector<std::vector<std::string>>;
        for (const char* s : {"ications", "ication", "ations", "ation", "ments", "ment", "ings", "ing", "ies", "ied",
                              "ers", "er", "ed", "es", "ly", "s"})
            list->push_back(characterList(s));
        return list;
    }();
    auto chars = characterList(word);
    for (const auto& suffix : suffixes) {
        if (endsWith(chars, suffix) && chars.size() > suffix.size() + 2) {
            chars.resize(chars.size() - suffix.size());
            break;
        }
    }
    if (chars.size() > 3 && chars[chars.size() - 1] == chars[chars.size() - 2]) {
        static const auto& kept = *new const std::set<std::string>{"a", "e", "i", "o", "u", "l", "s"};
        if (!kept.count(chars.back())) chars.pop_back();
    }
    if (chars.size() > 4 && chars.back() == "y") chars.pop_back();
    return joined(chars, 6);
}

double AgendaCoverageTracker::cosine(const std::vector<double>& a, const std::vector<double>& b) {
    // Vectors that cannot be compared count as unrelated, as do zero vectors below, where the
    // division would have no meaning.
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (aa <= 0 || bb <= 0) return 0;
    return dot / (std::sqrt(aa) * std::sqrt(bb));
}

// Walks back from END and stops at the first entry that is too old, so the entries must be in time
// order. With entries at 0, 20000, 50000 and 60000 ms and END at the last, the window starts at
// 20000; an entry exactly 45000 ms older is still included.
std::string AgendaCoverageTracker::window(const std::vector<TranscriptEntry>& entries, std::size_t end) {
    if (end >= entries.size()) return {};
    std::size_t first = end;
    while (first > 0 && entries[end].atMs - entries[first - 1].atMs <= kCoverageWindowMs) --first;
    std::string out;
    for (std::size_t i = first; i <= end; ++i) {
        if (i > first) out += ' ';
        out += entries[i].text;
    }
    return out;
}

AgendaCoverageTracker::AgendaCoverageTracker(std::vector<AgendaTopic> topics,
                                             std::shared_ptr<const SentenceEmbedder> embedder)
    : topics_(std::move(topics)), coverage_(topics_.size()), embedder_(std::move(embedder)) {
    // Counts topics, not occurrences, because each topic's map holds a term once.
    std::map<std::string, int> documentFrequency;
    for (const auto& topic : topics_) {
        std::map<std::string, double> weights;
        // A title word weighs as much as four mentions in the body, of which only the first 600
        // characters count.
        for (const auto& term : terms(topic.title)) weights[term] += 2;
        for (const auto& term : terms(vd::unicode::firstCharacters(topic.body, 600))) weights[term] += 0.5;
        for (const auto& [term, weight] : weights) ++documentFrequency[term];
        topicTerms_.push_back(std::move(weights));
    }
    const double n = std::max<double>(1, static_cast<double>(topics_.size()));
    for (auto& weights : topicTerms_) {
        // Words shared by many topics tell them apart less and weigh less: among four topics, a
        // term found in one is multiplied by ln 5 (about 1.61), a term found in all by ln 2 (about
        // 0.69).
        for (auto& [term, weight] : weights) weight *= std::log(n / documentFrequency[term] + 1);
        std::vector<std::pair<std::string, double>> ranked(weights.begin(), weights.end());
        // The map yields terms in alphabetical order and the stable sort keeps it for equal
        // weights, so the top four are the same on every run.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        rankedTerms_.push_back(std::move(ranked));
    }
    for (const auto& topic : topics_) {
        if (embedder_) {
            topicVectors_.push_back(
                embedder_->vector(topic.title + ". " + vd::unicode::firstCharacters(topic.body, 300)));
        } else {
            // An empty slot keeps this list aligned with topics_, which score() indexes by the
            // same number.
            topicVectors_.emplace_back();
        }
    }
}

std::vector<double> AgendaCoverageTracker::score(const std::string& windowText) const {
    const auto windowTerms = terms(windowText);
    return score(std::unordered_set<std::string>(windowTerms.begin(), windowTerms.end()),
                 [&windowText] { return windowText; });
}

std::vector<double> AgendaCoverageTracker::score(const std::unordered_set<std::string>& present,
                                                 const std::function<std::string()>& windowText) const {
    std::optional<std::vector<double>> v;
    // The text is requested only here, so callers without an embedder never pay for joining it.
    // The tail is taken because it holds the latest speech.
    if (embedder_) v = embedder_->vector(vd::unicode::lastCharacters(windowText(), 1200));
    std::vector<double> scores;
    scores.reserve(topics_.size());
    for (std::size_t t = 0; t < topics_.size(); ++t) {
        const auto& ranked = rankedTerms_[t];
        double total = 0, matched = 0;
        int totalCount = 0, matchedCount = 0;
        // RANKED is largest first, so the first four (and the first four
        // present) are the largest.
        for (const auto& [term, weight] : ranked) {
            if (totalCount < 4) {
                total += weight;
                ++totalCount;
            }
            // Matches may come from below the top four, but their sum cannot exceed TOTAL. With
            // weights 4, 3, 2, 1, 1 and the second and fifth present, total is 10, matched is 4
            // and the lexical score is 0.56.
            if (matchedCount < 4 && present.count(term)) {
                matched += weight;
                ++matchedCount;
            }
            if (totalCount == 4 && matchedCount == 4) break;
        }
        // A topic whose words were all filtered out has a total of 0 and scores 0. The factor 1.4
        // gives the full score once about 71% of the top weight is heard.
        const double lexical = total > 0 ? std::min(1.0, 1.4 * matched / total) : 0;
        if (!v) {
            scores.push_back(lexical);
            continue;
        }
        double semantic = 0;
        // Similarity up to 0.12 adds nothing and from 0.42 adds the full 0.3; 0.27 adds 0.15. A
        // topic without a vector can reach 0.7 at most.
        if (topicVectors_[t]) semantic = 0.3 * std::clamp((cosine(*v, *topicVectors_[t]) - 0.12) / 0.3, 0.0, 1.0);
        scores.push_back(0.7 * lexical + semantic);
    }
    return scores;
}

void AgendaCoverageTracker::observe(const std::string& windowText, double atMs) {
    // observeScores() reads the first entry of its order, so it must not run with no topics.
    if (topics_.empty()) return;
    observeScores(score(windowText), atMs);
}

void AgendaCoverageTracker::observe(const std::unordered_set<std::string>& windowTerms,
                                    const std::function<std::string()>& windowText, double atMs) {
    if (topics_.empty()) return;
    observeScores(score(windowTerms, windowText), atMs);
}

void AgendaCoverageTracker::observeScores(const std::vector<double>& scores, double atMs) {
    std::vector<std::size_t> order(scores.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return scores[a] > scores[b]; });
    const auto best = order[0];
    // A lone topic needs only the score. With several, 0.50 against 0.40 wins, while 0.50 against
    // 0.45 is too close.
    const bool wins = scores[best] >= kWinScore && (order.size() < 2 || scores[best] - scores[order[1]] >= kWinLead);
    // An unclear window breaks the streak but leaves the current topic as it is, so small talk
    // does not end a topic.
    if (!wins) {
        candidate_.reset();
        candidateStreak_ = 0;
        return;
    }
    // An empty candidate_ differs from any index, so the first win after a reset also lands here
    // and restarts the streak with a fresh start time.
    if (candidate_ != best) {
        candidate_ = best;
        candidateStreak_ = 1;
        candidateSince_ = atMs;
        return;
    }
    ++candidateStreak_;
    if (coverage_[best].state == TopicState::now) return;
    // Clearing the old topic first keeps at most one topic current. A covered topic that wins
    // again becomes current again.
    for (auto& entry : coverage_)
        if (entry.state == TopicState::now) entry.state = TopicState::covered;
    coverage_[best].state = TopicState::now;
    // The time is that of the streak's first win, not of its confirmation: wins at 10000 and 14000
    // ms record 10000. A later return to the topic keeps the first time.
    if (!coverage_[best].firstMs) coverage_[best].firstMs = candidateSince_.value_or(atMs);
}

}  // namespace vd::app::workspace::info

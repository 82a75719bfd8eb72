/*
 * Turns written text into its spoken form with a pair of transducer grammars and a search over
 * field orders between them. languageEntry picks a language's function, run fetches that
 * language's grammars, and driver::normalize does the work: the first grammar tags the text,
 * TagParser turns the tags into a flat field list linked by index, and numbered candidates of each
 * token go to the second grammar until one is accepted. Counting and writing candidates both rest
 * on shapeOf, so an index below the count names one definite serialisation. The joined words are
 * then respaced against the input text.
 */
#include "textnorm/fst/driver.hpp"

#include <algorithm>
#include <array>

#include "platform/sys/Logger.hpp"
#include "platform/text/Text.hpp"
#include "textnorm/common/strings.hpp"
#include "textnorm/fst/engine.hpp"
#include "textnorm/fst/grammar.hpp"

namespace vd::textnorm::fst {
namespace {

constexpr char kQuote = '"';

bool isNameChar(char c) { return isAsciiAlnum(c) || c == '_'; }

const vd::sys::Logger& driverLog() {
    static const vd::sys::Logger log("com.corvelinference", "TextNormalizer");
    return log;
}

// Runs of spaces (U+0020 only) as one.
std::string collapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A leading run still leaves one space, which callers trim if they mind it; tabs and other
        // blanks pass unchanged.
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

// Product held at kMaxCandidates + 1, which stands for "too many". The division test comes before
// the multiplication so that it cannot overflow: 300 by 200 gives 40321, as 300 is above 40321 /
// 200 = 201.
std::size_t saturatedProduct(std::size_t a, std::size_t b) {
    const std::size_t cap = driver::kMaxCandidates + 1;
    if (a == 0 || b == 0) return 0;
    if (a >= cap || b >= cap || a > cap / b) return cap;
    return std::min(a * b, cap);
}

// 0 and 1 give 1, so an empty list has one ordering. 8! is 40320 and still exact; from 9 on the
// result stays at 40321.
std::size_t factorial(std::size_t n) {
    std::size_t f = 1;
    for (std::size_t k = 2; k <= n; ++k) f = saturatedProduct(f, k);
    return f;
}

// What counting and writing a list must agree on: the list has orderings times product candidates,
// and serialise splits an index by the same product.
struct ListShape {
    bool preserve = false;
    std::size_t orderings = 1;
    std::vector<std::size_t> counts;  // serialisations of each field
    std::size_t product = 1;          // of counts
};

std::size_t listCount(const TagParser::Parsed& parsed, const std::vector<std::size_t>& list);

// A text or a preserve_order marker can be written in one way, a group in as many ways as its own
// list.
std::size_t fieldCount(const TagParser::Parsed& parsed, std::size_t field) {
    const Val& v = parsed.fields[field].value;
    return v.kind == Val::Kind::Group ? listCount(parsed, v.children) : 1;
}

ListShape shapeOf(const TagParser::Parsed& parsed, const std::vector<std::size_t>& list) {
    ListShape shape;
    // One marker pins the order of the list that holds it, not of the groups nested there, which
    // still vary by their own lists.
    shape.preserve = std::any_of(list.begin(), list.end(), [&](std::size_t f) {
        return parsed.fields[f].value.kind == Val::Kind::PreserveOrder;
    });
    shape.orderings = shape.preserve ? 1 : factorial(list.size());
    for (const std::size_t f : list) {
        shape.counts.push_back(fieldCount(parsed, f));
        shape.product = saturatedProduct(shape.product, shape.counts.back());
    }
    return shape;
}

// Recursion here follows the nesting of groups, which the parser bounds.
std::size_t listCount(const TagParser::Parsed& parsed, const std::vector<std::size_t>& list) {
    // For example, a text beside a group of three texts has 2 orderings times 6 ways to write the
    // group, 12 candidates.
    const ListShape shape = shapeOf(parsed, list);
    return saturatedProduct(shape.orderings, shape.product);
}

// Ordering number INDEX of N elements in lexicographic order.
std::vector<std::size_t> ordering(std::size_t n, std::size_t index) {
    std::vector<std::size_t> left(n);
    for (std::size_t k = 0; k < n; ++k) left[k] = k;
    std::vector<std::size_t> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Each choice for position k is shared by a block of (n-1-k)! orderings, so the quotient
        // picks among the elements left and the remainder numbers the rest. With n = 3 and index
        // 3: 3 / 2 picks 1, then 1 / 1 picks 2 from {0, 2}, then 0 is left, giving 1, 2, 0. Index
        // 0 keeps the original order.
        const std::size_t block = factorial(n - 1 - k);
        const std::size_t pick = index / block;
        index %= block;
        out.push_back(left[pick]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return out;
}

// Appends candidate INDEX of the list to OUT. The quotient by shape.product numbers the ordering
// and the remainder is a mixed-radix number with one digit per field, the digit being the field's
// own candidate. Two fields with counts 1 and 2 give 4 candidates; index 3 is ordering 1 (second
// field first) with remainder 1, so that field is written in its way 1.
void serialise(const TagParser::Parsed& parsed, const std::vector<std::size_t>& list, std::size_t index,
               std::string& out) {
    const ListShape shape = shapeOf(parsed, list);
    std::vector<std::size_t> order;
    if (shape.preserve) {
        order.resize(list.size());
        for (std::size_t k = 0; k < list.size(); ++k) order[k] = k;
    } else {
        order = ordering(list.size(), index / shape.product);
    }
    std::size_t rest = index % shape.product;
    // The first field of the ordering varies slowest.
    std::vector<std::size_t> below(order.size() + 1, 1);
    // below[k] is the number of ways to write the fields from position k on; the extra entry of 1
    // at the end lets the last field divide by below[k + 1] too.
    for (std::size_t k = order.size(); k-- > 0;) below[k] = below[k + 1] * shape.counts[order[k]];
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Field& field = parsed.fields[list[order[k]]];
        const std::size_t choice = rest / below[k + 1];
        rest %= below[k + 1];
        switch (field.value.kind) {
            case Val::Kind::Text: out += field.name + ": \"" + field.value.text + "\" "; break;
            case Val::Kind::PreserveOrder: out += field.name + ": true "; break;
            case Val::Kind::Group:
                out += " " + field.name + " { ";
                serialise(parsed, field.value.children, choice, out);
                out += " } ";
                break;
        }
    }
}

// The printable ASCII characters other than space, digits and letters.
bool isPunctuationMark(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = vd::text::codePointAt(text, at);
        // A byte that does not decode becomes a piece of its own, so the loop always advances and
        // the pieces joined give the text back.
        const std::size_t length = decoded ? decoded->second : 1;
        out.emplace_back(text.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace

void TagParser::skipBlanks() {
    while (at_ < text_.size()) {
        const auto decoded = vd::text::codePointAt(text_, at_);
        // Bytes that do not decode are not blanks; they stay at the read position, where fields()
        // takes them as the end of a list.
        if (!decoded || !vd::text::isWhitespace(decoded->first)) return;
        at_ += decoded->second;
    }
}

TagParser::Parsed TagParser::fields() {
    Parsed parsed;
    struct Frame {
        std::string name;  // the field that will hold this group
        std::vector<std::size_t> fields;
    };
    // The bottom frame is the top-level list and is never popped. A group is stored when it
    // closes, after its children, so child indexes are below the group's own and the links cannot
    // form a cycle.
    std::vector<Frame> stack(1);
    std::size_t deepest = 0;
    const auto add = [&](Field field) {
        parsed.fields.push_back(std::move(field));
        const std::size_t index = parsed.fields.size() - 1;
        stack.back().fields.push_back(index);
        if (stack.size() == 1) {
            parsed.tokens.push_back(index);
            // The deepest nesting since the previous token belongs to the one just completed: a
            // plain text gives 0, a { b { } } gives 2.
            parsed.depths.push_back(deepest);
            deepest = 0;
        }
    };
    const auto open = [&](std::string name) {
        stack.push_back({std::move(name), {}});
        deepest = std::max(deepest, stack.size() - 1);
    };
    while (true) {
        skipBlanks();
        std::size_t end = at_;
        while (end < text_.size() && isNameChar(text_[end])) ++end;
        // The end of the text or a byte that cannot start a name closes the open groups one by
        // one, then ends the parse at the bottom frame. Each round of the loop so either advances
        // at_ or pops a frame.
        if (at_ >= text_.size() || text_[at_] == '}' || end == at_) {
            // This list stops here; an enclosing group closes over it.
            if (stack.size() == 1) break;
            // Popped before add runs, because add files the field under whatever frame is then on
            // top, which must be the enclosing list.
            Frame done = std::move(stack.back());
            stack.pop_back();
            skipBlanks();
            if (at_ < text_.size() && text_[at_] == '}') ++at_;
            add({std::move(done.name), {Val::Kind::Group, {}, std::move(done.fields)}});
            continue;
        }
        std::string name(text_.substr(at_, end - at_));
        at_ = end;
        skipBlanks();
        // The letters after the colon are skipped unread: the presence of the field is what
        // counts.
        if (name == "preserve_order") {
            if (at_ < text_.size() && text_[at_] == ':') ++at_;
            skipBlanks();
            while (at_ < text_.size() && isAsciiLetter(text_[at_])) ++at_;
            add({std::move(name), {Val::Kind::PreserveOrder, {}, {}}});
            continue;
        }
        if (at_ < text_.size() && text_[at_] == '{') {
            ++at_;
            open(std::move(name));
        } else if (at_ < text_.size() && text_[at_] == ':') {
            ++at_;
            skipBlanks();
            if (at_ < text_.size() && text_[at_] == kQuote) ++at_;
            std::size_t close = at_;
            // A quote closes the value only before a space or at the end of the text, so a quote
            // within it survives: in "5"" the first quote after the 5 is followed by another quote
            // and is kept, giving the value 5".
            while (close < text_.size() &&
                   !(text_[close] == kQuote && (close + 1 == text_.size() || text_[close + 1] == ' ')))
                ++close;
            std::string value(text_.substr(at_, close - at_));
            at_ = close < text_.size() ? close + 1 : close;
            add({std::move(name), {Val::Kind::Text, std::move(value), {}}});
        } else {
            // A name with neither brace nor colon after it opens a group as well.
            open(std::move(name));
        }
    }
    return parsed;
}

namespace driver {

std::size_t candidateCount(const TagParser::Parsed& parsed, std::size_t field) { return listCount(parsed, {field}); }

std::string candidate(const TagParser::Parsed& parsed, std::size_t field, std::size_t index) {
    std::string out;
    serialise(parsed, {field}, index, out);
    return out;
}

std::vector<std::string> permute(const TagParser::Parsed& parsed, std::size_t field) {
    std::vector<std::string> out;
    const std::size_t count = std::min(candidateCount(parsed, field), kMaxCandidates);
    for (std::size_t j = 0; j < count; ++j) out.push_back(candidate(parsed, field, j));
    return out;
}

std::vector<std::vector<std::size_t>> perms(std::size_t n) {
    std::vector<std::vector<std::size_t>> out;
    // Zero elements give one empty ordering; above eight elements the list is cut at
    // kMaxCandidates.
    const std::size_t count = factorial(n);
    for (std::size_t j = 0; j < count && j < kMaxCandidates; ++j) out.push_back(ordering(n, j));
    return out;
}

std::string post_process_punct(std::string_view inputText, std::string_view spoken) {
    std::string input(inputText);
    // Doubled backticks in the input are matched as a plain double quote, unless the spoken text
    // has kept them.
    if (input.find("``") != std::string::npos && spoken.find("``") == std::string_view::npos)
        input = vd::text::replaceAll(input, "``", "\"");
    const std::vector<std::string> in = characters(input);
    std::vector<std::string> out = characters(spoken);
    const std::size_t ni = in.size();
    const std::size_t no = out.size();
    for (char32_t mark = 0x21; mark <= 0x7E; ++mark) {
        if (!isPunctuationMark(mark)) continue;
        const std::string p(1, static_cast<char>(mark));
        std::vector<std::size_t> inAt;
        for (std::size_t i = 0; i < ni; ++i)
            if (in[i] == p) inAt.push_back(i);
        if (inAt.empty()) continue;
        // Equal counts mean the marks are paired in order without looking at their neighbours.
        const std::size_t inOut = static_cast<std::size_t>(std::count(out.begin(), out.end(), p));
        const bool equal = inAt.size() == inOut;
        std::size_t i = 0;
        std::size_t k = 0;
        std::size_t nextIn = 0;  // first entry of inAt at or after i
        while (true) {
            while (nextIn < inAt.size() && inAt[nextIn] < i) ++nextIn;
            if (nextIn == inAt.size()) break;
            while (k < no && out[k] != p) ++k;
            if (k == no) break;
            i = inAt[nextIn];
            // With unequal counts a pair needs an equal character on at least one side. For input
            // "1,000 a, b" and spoken "a, b" the first input comma has neither neighbour in common
            // and is passed over; the second shares the "a" and is paired.
            const bool matched =
                (k > 0 && i > 0 && out[k - 1] == in[i - 1]) || (k + 1 < no && i + 1 < ni && out[k + 1] == in[i + 1]);
            if (!equal && !matched) {
                ++i;
                continue;
            }
            // Spacing is changed inside the pieces, by clearing a space or appending one, never by
            // erasing or inserting entries, so k and no stay valid. Input "a-b" with spoken "a -
            // b" has both space pieces cleared and joins to "a-b".
            if (k > 0 && i > 0) {
                if (out[k - 1] == " " && in[i - 1] != " ") {
                    out[k - 1].clear();
                } else if (out[k - 1] != " " && in[i - 1] == " ") {
                    out[k - 1] += " ";
                }
            }
            if (i + 1 < ni && k + 1 < no) {
                if (out[k + 1] == " " && in[i + 1] != " ") {
                    out[k + 1].clear();
                } else if (out[k + 1] != " " && in[i + 1] == " ") {
                    out[k] += " ";
                }
            }
            ++k;
            ++i;
        }
    }
    std::string joined;
    for (const auto& piece : out) joined += piece;
    return joined;
}

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view joiner) {
    const auto tagged = engine::apply(classify, text);
    // A rejected text goes back untouched, without the space and punctuation steps below.
    if (!tagged) return std::string(text);
    TagParser parser(*tagged);
    const TagParser::Parsed parsed = parser.fields();

    std::string joined;
    for (std::size_t t = 0; t < parsed.tokens.size(); ++t) {
        const std::size_t token = parsed.tokens[t];
        std::string spoken;
        // Depth is tested before counting, because candidateCount recurses once per nested group.
        const std::size_t count = parsed.depths[t] > TagParser::kMaxDepth ? 0 : candidateCount(parsed, token);
        if (parsed.depths[t] > TagParser::kMaxDepth || count > kMaxCandidates) {
            // No grammar speaks such a token; it is left out as one no
            // order verbalizes would be.
            driverLog().write(vd::sys::LogType::error,
                              "grammar driver: dropped a token \"" + parsed.fields[token].name + "\" of " +
                                  (count > kMaxCandidates ? "more than 40320 field orders" : "nesting deeper than 64"));
        } else {
            // The first accepted candidate wins, and number 0 is the order in which the classifier
            // wrote the fields.
            for (std::size_t j = 0; j < count; ++j) {
                if (auto words = engine::apply(verbalize, candidate(parsed, token, j))) {
                    spoken = std::move(*words);
                    break;
                }
            }
        }
        // A token left without words still gets its joiner; where that is a space, collapseSpaces
        // merges the doubled ones.
        if (t > 0) joined += joiner;
        joined += spoken;
    }

    std::string current(trim(collapseSpaces(joined)));
    // When the post grammar gives no result, the joined words are kept as they are.
    if (post != nullptr) {
        if (auto processed = engine::apply(*post, current)) current = std::move(*processed);
    }
    // Closes the gap that joining leaves before these marks. It must precede post_process_punct,
    // which puts a space back where the input had one.
    for (const auto& [from, to] : std::array<std::pair<std::string_view, std::string_view>, 6>{
             {{" .", "."}, {" ,", ","}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}}})
        current = vd::text::replaceAll(current, from, to);
    // Two marks can each add a space at the same spot: input "! ," with spoken "!," gets two after
    // the "!", so runs are collapsed once more.
    return collapseSpaces(post_process_punct(text, current));
}

}  // namespace driver

namespace {

std::optional<std::string> run(Member classify, Member verbalize, std::optional<Member> post, std::string_view text,
                               std::string_view joiner) {
    // Forced in this order on every call; only the first force loads.
    const Grammar* c = member(classify);
    const Grammar* v = member(verbalize);
    const Grammar* p = post ? member(*post) : nullptr;
    // A language without a post grammar passes null on; one whose post grammar did not load gives
    // no result at all.
    if (c == nullptr || v == nullptr || (post && p == nullptr)) return std::nullopt;
    return driver::normalize(*c, *v, p, text, joiner);
}

}  // namespace

namespace de {
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::de_classify, Member::de_verbalize, std::nullopt, text, " ");
}
}  // namespace de
namespace en {
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::en_classify, Member::en_verbalize, Member::en_postprocess, text, " ");
}
}  // namespace en
namespace es {
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::es_classify, Member::es_verbalize, std::nullopt, text, " ");
}
}  // namespace es
namespace fr {
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::fr_classify, Member::fr_verbalize, std::nullopt, text, " ");
}
}  // namespace fr
namespace hi {
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::hi_classify, Member::hi_verbalize, Member::hi_postprocess, text, " ");
}
}  // namespace hi
namespace ja {
// The empty joiner sets the spoken tokens side by side; any space in the result comes from the
// grammars or the punctuation step.
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::ja_classify, Member::ja_verbalize, std::nullopt, text, "");
}
}  // namespace ja
namespace zh {
std::optional<std::string> normalize(std::string_view text) {
    return run(Member::zh_classify, Member::zh_verbalize, std::nullopt, text, "");
}
}  // namespace zh

LanguageEntry languageEntry(std::string_view code) {
    if (code.size() != 2) return nullptr;
    static constexpr std::pair<std::string_view, LanguageEntry> kLanguages[] = {
        {"en", en::normalize}, {"zh", zh::normalize}, {"ja", ja::normalize}, {"fr", fr::normalize},
        {"es", es::normalize}, {"de", de::normalize}, {"hi", hi::normalize}};
    // The comparison is exact, so "EN" finds nothing.
    for (const auto& [name, entry] : kLanguages)
        if (code == name) return entry;
    return nullptr;
}

}  // namespace vd::textnorm::fst

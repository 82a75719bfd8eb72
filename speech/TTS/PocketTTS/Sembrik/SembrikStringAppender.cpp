/*
 * Builds the output text one scalar at a time and tidies its end as it grows. The string pushes
 * all go through push(), which lets a full stop or comma swallow loose marks before it, while
 * pushWhitespace() keeps spaces single. The endsWith queries look only at what has been written so
 * far, so they must be asked before the next push.
 */
#include "speech/TTS/PocketTTS/Sembrik/SembrikStringAppender.hpp"

#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"

namespace vd::speech {
namespace {

// Punctuation that a following "." or "," replaces: the mark of the sentence
// is the one that counts, and brackets and dashes have become pauses already.
constexpr std::u32string_view kLooseBeforeStop = U"!()*,-./:;<=>?[\\]^_{|}~`";

bool isLooseBeforeStop(char32_t c) { return kLooseBeforeStop.find(c) != std::u32string_view::npos; }

}  // namespace

void SembrikStringAppender::push(char32_t c) {
    if (c == U'.' || c == U',') {
        // Walks back over spaces and loose marks: "Hello !" followed by "." ends as "Hello.", and
        // three dots in a row leave one.
        while (!out_.empty()) {
            const char32_t last = out_.back();
            // A "$" after a digit is an amount ("5$") and stays.
            const bool looseDollar =
                last == U'$' && !(out_.size() >= 2 && SembrikScalar::isDigit(out_[out_.size() - 2]));
            if (!SembrikScalar::isWhitespace(last) && !isLooseBeforeStop(last) && !looseDollar) break;
            out_.pop_back();
        }
    }
    out_.push_back(c);
}

void SembrikStringAppender::pushString(std::string_view text) {
    // Each byte becomes one scalar, so the text has to be ASCII.
    for (const char c : text) push(static_cast<unsigned char>(c));
}

void SembrikStringAppender::pushString(std::u32string_view text) {
    for (const char32_t c : text) push(c);
}

void SembrikStringAppender::pushWhitespace() {
    // Adds nothing at the very start or after existing white space.
    if (!out_.empty() && !SembrikScalar::isWhitespace(out_.back())) out_.push_back(U' ');
}

void SembrikStringAppender::pushWord(std::string_view word) {
    pushWhitespace();
    pushString(word);
    pushWhitespace();
}

bool SembrikStringAppender::endsWithN() const {
    std::size_t end = out_.size();
    if (end > 0 && out_[end - 1] == U'.') --end;
    if (end == 0 || (out_[end - 1] != U'n' && out_[end - 1] != U'N')) return false;
    // The "n" must stand alone, with or without a full stop: "5 N." passes, "in" does not.
    return end == 1 || !SembrikScalar::isAlphanumeric(out_[end - 2]);
}

bool SembrikStringAppender::endsWithOne() const {
    std::size_t end = out_.size();
    while (end > 0 && SembrikScalar::isWhitespace(out_[end - 1])) --end;
    if (end == 0 || out_[end - 1] != U'1') return false;
    if (end == 1) return true;
    const char32_t before = out_[end - 2];
    // Rejects a 1 that ends a longer number, such as "21", "0,1" or "2.1".
    return !SembrikScalar::isDigit(before) && before != U',' && before != U'.';
}

bool SembrikStringAppender::endsWithSpacedDigit() const {
    // White space after the digit is required here, whereas endsWithOne() merely skips it.
    if (out_.empty() || !SembrikScalar::isWhitespace(out_.back())) return false;
    std::size_t end = out_.size();
    while (end > 0 && SembrikScalar::isWhitespace(out_[end - 1])) --end;
    return end > 0 && SembrikScalar::isDigit(out_[end - 1]);
}

void SembrikStringAppender::trimTrailingWhitespace() {
    while (!out_.empty() && SembrikScalar::isWhitespace(out_.back())) out_.pop_back();
}

}  // namespace vd::speech

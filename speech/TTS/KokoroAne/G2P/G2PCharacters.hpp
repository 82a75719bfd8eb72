#pragma once

// How the phonemisers walk text: by user-perceived characters (extended
// grapheme clusters), each classed by its first scalar the way a reader
// classes it ("é" written as e + combining acute is one letter).

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech::g2p {

// TEXT with every malformed UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

// The characters of TEXT (well-formed UTF-8), as views into it.
std::vector<std::string_view> characters(std::string_view text);

// The characters of a whole text, indexed without a vector of views: plain
// ASCII without CR (nearly every text) is one character per byte, and only
// other text keeps its boundaries.
class CharacterView {
public:
    explicit CharacterView(std::string_view text);
    std::size_t size() const { return byteWise_ ? text_.size() : bounds_.size() - 1; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        return byteWise_ ? text_.substr(i, 1) : text_.substr(bounds_[i], bounds_[i + 1] - bounds_[i]);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> bounds_;
    bool byteWise_ = true;
};

// The first scalar of CHARACTER (U+FFFD for an empty or malformed one).
char32_t firstScalar(std::string_view character);

// Classes of a character by its first scalar: a letter (category L), a
// number (any numeric value), white space or a line break.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
bool isWhitespace(std::string_view character);

// The punctuation the Spanish and French phonemisers read as a pause (a
// function word before one is stressed): , . ! ? ; : — … ( ) « » " “ ”.
const std::set<std::string, std::less<>>& pauseMarks();

// Whether every byte of TEXT is ASCII.
bool isAscii(std::string_view text);

}  // namespace vd::speech::g2p

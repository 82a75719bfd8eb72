#pragma once

// Mixed English sentences with numbers, amounts, phone numbers, dates,
// addresses, symbols and abbreviations, the same for every run (a fixed
// seed). The corpus test and the benchmark read the same text.

#include <cstddef>
#include <string>
#include <vector>

namespace vd::speech::test {

struct CorpusSentence {
    std::string text;
    // The closing mark the sentence ends with: '.', '!' or '?'. The word
    // before it is always a plain word, so the mark must survive reading.
    char mark = '.';
};

// COUNT sentences.
std::vector<CorpusSentence> corpusSentences(std::size_t count, unsigned seed = 7);

// Sentences joined by single spaces up to at least BYTES bytes.
std::string corpusText(std::size_t bytes, unsigned seed = 11);

}  // namespace vd::speech::test

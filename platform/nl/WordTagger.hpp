#pragma once

// A word tagger for English text: splits a text into words, joins a run of
// capitalised words into one name, types a name as a person, a place or an
// organisation, and gives each word its likely word class. Backed by the
// WordNet lexical database (Debian's wordnet-base, read directly); without
// the database nothing is tagged, and the words still come.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace vd::nl {

enum class NameType { none, personalName, placeName, organizationName };
enum class WordClass { none, noun, verb, adjective, adverb };

// One word or joined name of a text: its UTF-8 byte range, its name type and
// the word class of its first word. Punctuation and white space are never
// tokens.
struct TaggedWord {
    std::size_t begin = 0;
    std::size_t end = 0;
    NameType name = NameType::none;
    WordClass wordClass = WordClass::none;
    bool operator==(const TaggedWord&) const = default;
};

class WordTagger {
public:
    virtual ~WordTagger() = default;
    // The tokens of TEXT in order. Any thread; never throws on odd input
    // (malformed UTF-8 counts as neither letter nor digit).
    virtual std::vector<TaggedWord> tag(std::string_view text) const = 0;
};

// Where Debian installs WordNet.
inline const std::filesystem::path kSystemWordNet = "/usr/share/wordnet";

// A tagger over the WordNet database in FOLDER (index.noun, data.noun,
// index.verb, index.adj, index.adv, noun.exc, verb.exc, adj.exc). The files
// are read on the first tag() and shared by every call. When they cannot be
// read, words come untagged.
std::shared_ptr<const WordTagger> wordNetTagger(const std::filesystem::path& folder = kSystemWordNet);

}  // namespace vd::nl

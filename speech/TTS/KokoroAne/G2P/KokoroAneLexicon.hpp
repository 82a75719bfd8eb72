#pragma once

// The read-only pronunciation lexicon of the Spanish and French
// phonemisers, read once from a downloaded JSON file:
//
//   { "lower": { "word": ["piece", …], … },          required
//     "caseSensitive": { "Word": ["piece", …], … },  optional
//     "hAspire": ["word", …] }                       optional
//
// An entry's pieces are joined without separator into its phoneme string.
// Copies share one immutable table set, so passing the value around is cheap
// and any number of threads may read it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vd::speech {

class KokoroAneLexicon {
public:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using Table = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;
    using WordSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

    // The largest lexicon file read (the real ones are a few megabytes).
    static constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

    // The empty lexicon.
    KokoroAneLexicon();
    KokoroAneLexicon(Table lower, Table caseSensitive, WordSet hAspireWords);

    // Reads FILE whole. Throws KokoroAneError inputProcessingFailed "Failed
    // to load lexicon cache <file name>: <why>" when it cannot be read, is
    // not UTF-8 JSON of the shape above, or lacks "lower".
    static KokoroAneLexicon contentsOf(const std::filesystem::path& file);
    // The same for BYTES already read; FILE_NAME names them in the error.
    static KokoroAneLexicon parse(std::string_view bytes, const std::string& fileName);

    static const KokoroAneLexicon& empty();

    // The case-sensitive entry of WORD as written, else the lower-case entry
    // of WORD lower-cased (full Unicode lower-casing, nothing else).
    std::optional<std::string_view> lookup(std::string_view word) const;

    const Table& lower() const { return tables_->lower; }
    const Table& caseSensitive() const { return tables_->caseSensitive; }
    // Lower-case headwords whose initial h is aspirated.
    const WordSet& hAspireWords() const { return tables_->hAspire; }

private:
    struct Tables {
        Table lower;
        Table caseSensitive;
        WordSet hAspire;
    };
    std::shared_ptr<const Tables> tables_;
};

}  // namespace vd::speech

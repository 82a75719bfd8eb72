#pragma once

// A custom vocabulary: terms (names, product words, jargon) that keyword
// spotting looks for in audio and that rescoring may write into a
// transcript, with the thresholds that steer rescoring. It is read from a
// file in either of two formats, told apart by the first byte that is not
// blank:
//
//   {"terms": [{"text": "Kubernetes", "aliases": ["k8s"], "weight": 10}],
//    "minTermLength": 3}
//
// or one term per line, "Kubernetes: k8s, kube" giving aliases after the
// colon and "#" starting a comment line (such terms weigh 10). A value:
// copies share the one loaded vocabulary; safe to share between threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

struct CustomVocabularyContext;

class CustomVocabulary {
public:
    struct Term {
        std::string text;
        std::optional<float> weight;
        std::vector<std::string> aliases;

        friend bool operator==(const Term&, const Term&) = default;
    };

    // Reads FILE. Term texts lose tabs and line breaks; terms left empty
    // are dropped. Throws std::runtime_error naming the file when it cannot
    // be read, is not UTF-8 text or is not a vocabulary document.
    static CustomVocabulary readFile(const std::filesystem::path& file);

    // TERMS with the default thresholds.
    explicit CustomVocabulary(const std::vector<Term>& terms);

    std::vector<Term> terms() const;
    // Terms of fewer user-perceived characters are never spotted.
    int minTermLength() const;

private:
    friend class KeywordSpotter;
    explicit CustomVocabulary(std::shared_ptr<const CustomVocabularyContext> context);
    std::shared_ptr<const CustomVocabularyContext> context_;
};

}  // namespace vd::speech

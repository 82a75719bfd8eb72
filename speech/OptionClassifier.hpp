#pragma once

// Choosing among a short list of options: a context text (a form field's
// question, say) and 2 to 32 option texts are scored by the Optarix model
// and the most likely option is selected. The model reads raw UTF-8 bytes:
// the context's first 224 and each option's first 96 count.
//
//   vd::speech::OptionClassifier classifier;
//   classifier.prepare();
//   auto result = classifier.choose("Sign up for the newsletter?", {"Yes", "No"});
//
// prepare() loads the model once: from the model cache (fetching it when
// missing) or from a model the caller names. Scores may run on several
// threads at once and block their caller. Errors are std::exceptions with
// a readable message ("OPTARIX option 1 is empty."); vd::net::NetError when
// the network failed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

class OptionClassifier {
public:
    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;
        // A model of the caller's instead of the cache's: a compiled model
        // (".mlmodelc") or a package (".mlpackage"), as a path or a "file:"
        // URL.
        std::optional<std::string> model;

        static Options defaults() { return Options(); }
    };

    struct Result {
        std::size_t selectedIndex = 0;
        std::string selectedOption;
        // One per option, summing to 1.
        std::vector<float> probabilities;
        // The model's own probabilities and its logits, one per option.
        std::vector<float> rawProbabilities;
        std::vector<float> logits;
        // Whether the model saw only part of the context, and which options
        // it saw only part of.
        bool contextWasTruncated = false;
        std::vector<std::size_t> truncatedOptionIndices;
    };

    using Progress = std::function<void(double fraction)>;

    explicit OptionClassifier(Options options = Options::defaults());
    ~OptionClassifier();
    OptionClassifier(const OptionClassifier&) = delete;
    OptionClassifier& operator=(const OptionClassifier&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    Result choose(std::string_view context, std::span<const std::string> options) const;
    Result choose(std::string_view context, std::initializer_list<std::string> options) const {
        const std::vector<std::string> list(options);
        return choose(context, std::span<const std::string>(list));
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech

#pragma once

// Which agenda topic a running meeting is discussing. The topics are the
// level 1-3 headings of the notes HTML; each is scored against the latest
// 45 s of transcript by weighted keyword overlap (and, where a sentence
// model exists, by sentence-vector similarity). A topic becomes "now" after
// two wins in a row; the one before it becomes "covered". A plain value: no
// threads, no input or output.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vd::app::workspace::info {

// How far back a transcript window reaches from its last entry.
inline constexpr double kCoverageWindowMs = 45000;

struct AgendaTopic {
    std::string title;
    std::string body;
    bool operator==(const AgendaTopic&) const = default;
};

enum class TopicState { upcoming, now, covered };
// "upcoming", "now", "covered": the form the editor page reads.
std::string topicStateName(TopicState state);
std::optional<TopicState> topicStateNamed(const std::string& name);

struct TopicCoverage {
    TopicState state = TopicState::upcoming;
    // When, on the transcript's time axis, the topic first became current.
    std::optional<double> firstMs;
    bool operator==(const TopicCoverage&) const = default;
};

class SentenceEmbedder {
public:
    virtual ~SentenceEmbedder() = default;
    virtual std::optional<std::vector<double>> vector(const std::string& text) const = 0;
};

// The English sentence embedding. There is none on this platform, so it
// gives no vector and coverage stays lexical.
class NaturalLanguageEmbedder : public SentenceEmbedder {
public:
    std::optional<std::vector<double>> vector(const std::string& text) const override;
};

struct TranscriptEntry {
    std::string text;
    double atMs = 0;
};

class AgendaCoverageTracker {
public:
    AgendaCoverageTracker(std::vector<AgendaTopic> topics, std::shared_ptr<const SentenceEmbedder> embedder);

    // One transcript window ending at ATMS; called once per entry, in order.
    void observe(const std::string& window, double atMs);
    // The same with the window's terms already known (the model keeps each
    // entry's terms); WINDOWTEXT is asked only when a sentence model needs it.
    void observe(const std::unordered_set<std::string>& windowTerms, const std::function<std::string()>& windowText,
                 double atMs);
    // One score per topic, in topic order.
    std::vector<double> score(const std::string& window) const;

    const std::vector<AgendaTopic>& topics() const { return topics_; }
    const std::vector<TopicCoverage>& coverage() const { return coverage_; }

    static std::vector<AgendaTopic> topics(const std::string& notesHTML);
    static std::string plainText(const std::string& html);
    static std::vector<std::string> terms(const std::string& text);
    static std::string stem(const std::string& word);
    static double cosine(const std::vector<double>& a, const std::vector<double>& b);
    // The texts of the entries at most 45 s older than entry END, joined in
    // time order.
    static std::string window(const std::vector<TranscriptEntry>& entries, std::size_t end);

private:
    std::vector<double> score(const std::unordered_set<std::string>& windowTerms,
                              const std::function<std::string()>& windowText) const;
    void observeScores(const std::vector<double>& scores, double atMs);

    std::vector<AgendaTopic> topics_;
    std::vector<TopicCoverage> coverage_;
    std::shared_ptr<const SentenceEmbedder> embedder_;
    std::vector<std::map<std::string, double>> topicTerms_;
    // Each topic's weights, largest first: scoring takes the top four.
    std::vector<std::vector<std::pair<std::string, double>>> rankedTerms_;
    std::vector<std::optional<std::vector<double>>> topicVectors_;
    std::optional<std::size_t> candidate_;
    int candidateStreak_ = 0;
    std::optional<double> candidateSince_;
};

}  // namespace vd::app::workspace::info

/*
 * Lists a word's JSON fields and derives the joined text, the speaker turns and the speed from the
 * stored words and timings. Nothing is cached, so each call reflects the current members.
 */
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"

#include "platform/json/Json.hpp"

namespace vd::speech {

namespace json = vd::json;

VD_JSON_FIELDS(NemotronTranscribeLiteWord, json::field("text", &NemotronTranscribeLiteWord::text),
               json::field("start", &NemotronTranscribeLiteWord::start),
               json::field("speaker", &NemotronTranscribeLiteWord::speaker))

namespace {

std::string joined(const std::vector<NemotronTranscribeLiteWord>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += ' ';
        text += words[i].text;
    }
    return text;
}

}  // namespace

std::string NemotronTranscribeLiteResult::Turn::text() const { return joined(words); }

std::string NemotronTranscribeLiteResult::text() const { return joined(words); }

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
    std::vector<Turn> turns;
    for (const auto& word : words) {
        // The emptiness test must come first, since back() on an empty vector is undefined.
        // Speakers 0, 0, 1, 0 give three turns: a speaker who returns opens a new one.
        if (turns.empty() || turns.back().speaker != word.speaker) {
            turns.push_back(Turn{.speaker = word.speaker, .start = word.start, .words = {}});
        }
        turns.back().words.push_back(word);
    }
    return turns;
}

// For example, 60 s of audio processed in 2 s gives 30.
double NemotronTranscribeLiteResult::rtfx() const {
    return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0;
}

}  // namespace vd::speech

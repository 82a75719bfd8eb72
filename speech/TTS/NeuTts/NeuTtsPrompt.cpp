/*
 * Turns a speaker reference, a text and an emotion into the token ids that prefill the language
 * model, and turns generated ids back into codec codes. readReference checks the codes against the
 * codebook, which buildIds relies on when it maps them to speech tokens by plain addition;
 * extractCodes undoes that addition. Names and tokens quoted in errors are cleaned and shortened
 * first.
 */
#include "speech/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/NeuTts/NeuTtsConstants.hpp"

namespace vd::speech {

namespace json = vd::json;

VD_JSON_FIELDS(NeuTtsSpeakerReference, json::field("codes", &NeuTtsSpeakerReference::codes),
               json::field("text", &NeuTtsSpeakerReference::text))

namespace {

// A reference is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxReferenceBytes = 16ull << 20;

std::string joined(auto&& names) {
    std::string out;
    for (const auto name : names) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

// Makes a token absent from the vocabulary an error, so no prompt is built with a marker left out.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    const auto id = tokenizer.tokenId(token);
    if (!id) throw NeuTtsPromptError::missingSpecialToken(token);
    return *id;
}

void append(std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& more) {
    ids.insert(ids.end(), more.begin(), more.end());
}

// A name from the caller or a file, as a message quotes it: each ill-formed
// byte as U+FFFD, whole characters, at most 64 bytes. Raw bytes would make
// the message itself text that is not UTF-8.
std::string shown(std::string_view name) {
    return vd::text::excerpt(vd::text::encodeUtf8(*vd::text::decodeUtf8(name, true)), 64);
}

}  // namespace

NeuTtsPromptError NeuTtsPromptError::unknownSpeaker(const std::string& name) {
    return {NeuTtsPromptErrorCode::unknownSpeaker,
            "Unknown speaker '" + shown(name) + "'. Available: " + joined(NeuTtsConstants::speakers)};
}

NeuTtsPromptError NeuTtsPromptError::unknownEmotion(const std::string& name) {
    return {NeuTtsPromptErrorCode::unknownEmotion,
            "Unknown emotion '" + shown(name) + "'. Available: " + joined(NeuTtsConstants::emotions)};
}

NeuTtsPromptError NeuTtsPromptError::missingSpecialToken(const std::string& token) {
    return {NeuTtsPromptErrorCode::missingSpecialToken,
            "Special token " + shown(token) + " missing from tokenizer vocabulary"};
}

NeuTtsPromptError NeuTtsPromptError::textTooLong(const std::string& detail) {
    // Shares its code with promptTooLong, so only the message tells a text refused by its size
    // from a prompt that outgrew the window.
    return {NeuTtsPromptErrorCode::promptTooLong, "NeuTTS text too long: " + detail};
}

NeuTtsPromptError NeuTtsPromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
    return {NeuTtsPromptErrorCode::promptTooLong, "Prompt is " + std::to_string(length) +
                                                      " tokens; prefill window is " + std::to_string(limit) +
                                                      ". Use shorter text."};
}

NeuTtsSpeakerReference NeuTtsPrompt::readReference(const std::filesystem::path& file, int codebookSize) {
    const std::string name = file.string();
    const std::string bytes = vd::paths::readRegularFile(file, kMaxReferenceBytes);
    SpeakerReference reference;
    try {
        json::parse(bytes).get_to(reference);
    } catch (const json::JsonError& e) {
        // Keeps the code and path of the parse error and only puts the file's name in front, since
        // the parser sees bytes and not where they came from.
        throw json::JsonError(e.code(), e.path(), name + ": " + e.what());
    }
    for (std::size_t i = 0; i < reference.codes.size(); ++i) {
        const auto code = reference.codes[i];
        // With a codebook of 65536 the last valid code is 65535. A code outside the range would
        // turn into the id of some unrelated token once buildIds adds it to the base id.
        if (code < 0 || code >= codebookSize) {
            throw json::JsonError(json::JsonError::Code::dataCorrupted, "codes",
                                  name + ": code " + std::to_string(code) + " at " + std::to_string(i) +
                                      " is outside 0\u2026" + std::to_string(codebookSize - 1));
        }
    }
    return reference;
}

// Curly quotes are replaced by hand because NFKC leaves them as they are; it does fold other
// compatibility forms, such as the "fi" ligature into two letters.
std::string NeuTtsPrompt::normalized(std::string_view text) {
    std::string out = vd::text::replaceAll(text, "\u2018", "'");
    out = vd::text::replaceAll(out, "\u2019", "'");
    out = vd::text::replaceAll(out, "\u201C", "\"");
    out = vd::text::replaceAll(out, "\u201D", "\"");
    return vd::unicode::normalized(out, vd::unicode::NormalizationForm::nfkc);
}

std::vector<std::int64_t> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                                 const SpeakerReference& reference, std::string_view emotion,
                                                 std::int64_t prefillLength) {
    // Checked before the name is made into a token, so a wrong emotion is reported as such and not
    // as a missing special token.
    if (!NeuTtsConstants::isEmotion(emotion)) throw PromptError::unknownEmotion(std::string(emotion));
    const std::string r = normalized(reference.text);
    const std::string t = normalized(text);
    std::vector<std::int64_t> textPart;
    if (emotion == NeuTtsConstants::defaultEmotion) {
        // Reference and text are encoded as one string, so the space and any merges across the
        // seam come out as in running text.
        textPart = tokenizer.encode(r + " " + t);
    } else {
        // "sad" looks up "<|SAD|>". The token takes the place of the joining space, and the two
        // texts are encoded apart on either side of it.
        const auto emotionToken = special(tokenizer, "<|" + vd::unicode::uppercased(emotion) + "|>");
        textPart = tokenizer.encode(r);
        textPart.push_back(emotionToken);
        append(textPart, tokenizer.encode(t));
    }
    const auto speech0 = special(tokenizer, "<|speech_0|>");
    const auto textStart = special(tokenizer, "<|TEXT_PROMPT_START|>");
    const auto textEnd = special(tokenizer, "<|TEXT_PROMPT_END|>");
    const auto speechStart = special(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<std::int64_t> ids;
    // The 3 stands for the start, end and speech markers: 300 text ids and 400 codes make 703 ids.
    ids.reserve(textPart.size() + reference.codes.size() + 3);
    ids.push_back(textStart);
    append(ids, textPart);
    ids.push_back(textEnd);
    ids.push_back(speechStart);
    // Only the id of speech token 0 is looked up; the others are taken to follow it without gaps,
    // so code 17 becomes speech0 + 17. The prompt ends on the reference's codes, with no closing
    // marker, so generation carries on from them.
    for (const auto code : reference.codes) ids.push_back(speech0 + code);
    const auto length = static_cast<std::int64_t>(ids.size());
    // The limit is inclusive: with a window of 768, 768 ids pass and 769 throw. Nothing is cut to
    // fit.
    if (length > prefillLength) throw PromptError::promptTooLong(length, prefillLength);
    return ids;
}

std::vector<std::int64_t> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                     const std::vector<std::int64_t>& ids, int codebookSize) {
    const auto speech0 = special(tokenizer, "<|speech_0|>");
    std::vector<std::int64_t> codes;
    for (const auto id : ids) {
        // The difference is signed, so ids below the base come out negative and are dropped, like
        // those past the codebook. With a base of 1000, id 1017 gives code 17 and id 999 is
        // skipped; the order of the rest is kept.
        const auto d = id - speech0;
        if (d >= 0 && d < codebookSize) codes.push_back(d);
    }
    return codes;
}

}  // namespace vd::speech

/*
 * Carries a machine-readable code beside the text that std::runtime_error holds. A static factory
 * writes the text and hands it with its code to the private constructor, so code elsewhere cannot
 * pair a code with a message of its own. Handlers that know only std::exception still get the full
 * text from what(); those that need the code must catch this type, by reference.
 */
#pragma once

// The Kokoro engine's one error type. Every message starts "KokoroAne " and
// is built from the case's values; the language front ends throw it too.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech {

class KokoroAneError : public std::runtime_error {
public:
    // Scoped on purpose: the factories below bear the same names as these values, and with a plain
    // enum the two would clash inside the class.
    enum class Code {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        dadezPackMissing,
        dadezNotFound,
        invalidDadezPack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(const std::string& name);
    static KokoroAneError downloadFailed(const std::string& detail);
    static KokoroAneError vocabMissing(const std::filesystem::path& file);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& file, const std::string& detail);
    static KokoroAneError dadezPackMissing(const std::filesystem::path& file);
    static KokoroAneError dadezNotFound(const std::string& dadez, KokoroAneVariant variant,
                                        const std::vector<std::string>& available);
    static KokoroAneError invalidDadezPack(const std::string& detail);
    static KokoroAneError phonemeSequenceTooLong(long long count);
    static KokoroAneError inputProcessingFailed(const std::string& detail);
    static KokoroAneError acousticFramesExceedCap(long long have, long long cap);
    // `underlying` is the failed call's own description.
    static KokoroAneError predictionFailed(const std::string& stage, const std::string& underlying);
    static KokoroAneError unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                const std::string& got);
    static KokoroAneError nonFiniteModelOutput(const std::string& stage, const std::string& output);
    static KokoroAneError audioConversionFailed(const std::string& detail);

    Code code() const noexcept { return code_; }
    // Returns a copy of the text, which may outlive the error; the pointer from what() may not.
    std::string errorDescription() const { return what(); }

private:
    // Not explicit, because the factories return a braced code and message, which an explicit
    // constructor would refuse.
    KokoroAneError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code_;
};

}  // namespace vd::speech

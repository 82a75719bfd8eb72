/*
 * Pairs a Code with a finished English sentence, so that a catcher can branch on code() and log or
 * show what(). The text is put together when the factory runs and is not rebuilt later, so it
 * keeps the values of that moment. The factories check none of their arguments: the caller has
 * already decided that something failed. They return the error and leave the throw to the caller.
 */
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

KokoroAneError KokoroAneError::modelNotLoaded(const std::string& name) {
    return {Code::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first."};
}
KokoroAneError KokoroAneError::downloadFailed(const std::string& detail) {
    return {Code::downloadFailed, "KokoroAne download failed: " + detail};
}
KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& file) {
    return {Code::vocabMissing, "KokoroAne vocab.json not found at " + file.string() + "."};
}
KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& file, const std::string& detail) {
    return {Code::vocabParseFailed, "KokoroAne vocab.json at " + file.string() + " is malformed: " + detail};
}
KokoroAneError KokoroAneError::dadezPackMissing(const std::filesystem::path& file) {
    return {Code::dadezPackMissing, "KokoroAne dadez pack not found at " + file.string() + "."};
}
// Takes the voice list from the caller, so the message names exactly what was passed in, in that
// order.
KokoroAneError KokoroAneError::dadezNotFound(const std::string& dadez, KokoroAneVariant variant,
                                             const std::vector<std::string>& available) {
    std::string list;
    // The separator goes before each name but the first: {"ef_dora", "em_alex"} gives "ef_dora,
    // em_alex". An empty list leaves nothing after "Available: ".
    for (std::size_t i = 0; i < available.size(); ++i) list += (i ? ", " : "") + available[i];
    // rawValue() returns a string_view, which needs the explicit std::string before + can join it
    // to the text.
    return {Code::dadezNotFound, "KokoroAne dadez '" + dadez + "' is not available for the " +
                                     std::string(variant.rawValue()) + " variant. Available: " + list};
}
KokoroAneError KokoroAneError::invalidDadezPack(const std::string& detail) {
    return {Code::invalidDadezPack, "KokoroAne dadez pack is invalid: " + detail};
}
// COUNT is printed as given, not compared with the limit: 511 gives "has 511 characters (max
// 510)".
KokoroAneError KokoroAneError::phonemeSequenceTooLong(long long count) {
    // The limit named is always the piece limit, whichever check raised it.
    return {Code::phonemeSequenceTooLong, "KokoroAne phoneme sequence has " + std::to_string(count) +
                                              " characters (max " +
                                              std::to_string(KokoroAneConstants::maxPhonemeLength) + ")."};
}
KokoroAneError KokoroAneError::inputProcessingFailed(const std::string& detail) {
    return {Code::inputProcessingFailed, "KokoroAne input processing failed: " + detail};
}
// The ">" is fixed text, so call this only once HAVE is known to exceed CAP. With the shared limit
// of 2000 frames at 600 samples each, the cap stands for 1,200,000 samples, or 50 seconds at 24
// kHz.
KokoroAneError KokoroAneError::acousticFramesExceedCap(long long have, long long cap) {
    return {Code::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                               " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input."};
}
KokoroAneError KokoroAneError::predictionFailed(const std::string& stage, const std::string& underlying) {
    return {Code::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + underlying};
}
// EXPECTED and GOT are shapes the caller has already turned into text; they go in unchanged.
KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                     const std::string& got) {
    return {Code::unexpectedOutputShape,
            "KokoroAne stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ")."};
}
// Non-finite means NaN or infinity. Both the stage and the output are named because the user is
// asked to pass the message on.
KokoroAneError KokoroAneError::nonFiniteModelOutput(const std::string& stage, const std::string& output) {
    return {Code::nonFiniteModelOutput, "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                                            "'. The model runtime mis-executed the model on this system (seen with "
                                            "damaged or mismatched model files; please report it with this message)."};
}
KokoroAneError KokoroAneError::audioConversionFailed(const std::string& detail) {
    return {Code::audioConversionFailed, "KokoroAne audio conversion failed: " + detail};
}

}  // namespace vd::speech

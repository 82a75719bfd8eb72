#pragma once

// The tiny Quenmar models with the English front end's files beside them:
// "ab" and "ba" in the American lexicon, "ab" said "bb" in the British one,
// and the neural model knowing "zed" as a tap and a glottal stop between
// "a" and "b".

#include "tests/speech/TTS/KokoroAne/Engine/KokoroFrontEndFiles.hpp"
#include "tests/speech/TTS/Quenmar/Assets/QuenmarHub.hpp"

namespace vd::speech::test {

struct QuenmarTextHub : QuenmarHub {
    QuenmarTextHub() {
        serveEnglishG2P(hub, {{"zed", {"a", "\u027E", "\u0294", "b"}}});
        hub.put(kFrontEndRepo, "us_lexicon_cache.json", lexiconCache({{"ab", {"a", "b"}}, {"ba", {"b", "a"}}}));
        hub.put(kFrontEndRepo, "gb_lexicon_cache.json", lexiconCache({{"ab", {"b", "b"}}}));
    }
};

}  // namespace vd::speech::test

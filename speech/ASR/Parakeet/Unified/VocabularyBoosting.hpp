#pragma once

// The custom-vocabulary booster the unified recognisers can be given: a
// VocabularyBoostingSession (constrained-CTC rescoring of each transcript
// against the vocabulary's terms over a set of CTC head models). The
// recognisers build one through UnifiedModelSet::boostingSession, with the
// inverse-normalisation defaults when their caller gives no rescorer
// configuration.

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyBoostingSession.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

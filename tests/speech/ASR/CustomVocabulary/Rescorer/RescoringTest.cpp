/*
 * Drives vocabulary rescoring end to end over tiny CTC models, from a vocabulary file through a
 * session to the corrected text and the evidence behind it. The fixture writes a model folder and
 * loads it. The tests then build sessions or bare rescorers on those models and feed them a
 * transcript, its token timings and synthetic audio that says either the term or the heard words.
 * Because the timings stay the same, the audio decides whether "cuber netes" becomes "Kubernetes".
 * A log capture lives as long as the fixture, so some checks read messages and others count them
 * before and after a step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyBoostingSession.hpp"
#include "speech/Shared/ASRError.hpp"
#include "tests/speech/ASR/CustomVocabulary/Rescorer/RescorerTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using R = VocabularyRescorer;
using Session = VocabularyBoostingSession;
using test::deployAudio;
using test::deployTimings;

class Rescoring : public ::testing::Test {
protected:
    // The folder has to be complete before loadDirect reads it. Both members used here exist by
    // then, because members are constructed before the constructor body runs.
    Rescoring() {
        test::writeDeployCtcFolder(folder.path());
        models = CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m);
    }

    // Calls that keep the default name share one path, so what matters is the context returned,
    // not the file left behind. Pass another name when an earlier file must survive.
    CustomVocabularyContext vocabularyFile(const std::string& text, const char* name = "terms.txt") {
        vd::test::writeFile(folder / name, text);
        return CustomVocabularyContext::loadVocabularyFile(folder / name);
    }

    vd::test::TempDir folder;
    vd::test::SpeechLogCapture log;
    CtcModels models;
};

TEST_F(Rescoring, TheSpanIsReplacedOnlyWhenTheAudioSaysTheTerm) {
    // Both texts are written to terms.txt, so the JSON form has to be recognised from its content
    // and not from the file extension. Both must lead to the same single term and the same ids.
    for (const char* file : {"Kubernetes\n", R"({"terms": [{"text": "Kubernetes"}]})"}) {
        SCOPED_TRACE(file);
        const Session session(vocabularyFile(file), models, std::nullopt, Session::Thresholds::defaults());
        ASSERT_EQ(session.vocabulary().terms.size(), 1u);
        // The ids are positions in deployPieces(): 8 "▁kub", 9 "ern", 10 "et", 7 "es". They are
        // the ids deployAudio(true) places at frames 12 to 15, so the audio spells exactly this
        // term.
        EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds(), (std::vector<int>{8, 9, 10, 7}));

        const auto said = session.rescore("we deploy on cuber netes", deployTimings(), deployAudio(true));
        ASSERT_TRUE(said);
        EXPECT_EQ(said->text, "we deploy on Kubernetes");
        EXPECT_TRUE(said->wasModified);
        ASSERT_EQ(said->replacements.size(), 1u);
        EXPECT_EQ(said->replacements[0].originalWord, "cuber netes");
        EXPECT_EQ(said->replacements[0].replacementWord, "Kubernetes");
        EXPECT_TRUE(said->replacements[0].shouldReplace);
        // rfind with position 0 can only match at the start, so this is a prefix test. The scores
        // that follow in the reason are left unchecked.
        EXPECT_EQ(said->replacements[0].reason.rfind("CTC-vs-CTC (multi-word): 'Kubernetes'=", 0), 0u);
        EXPECT_EQ(said->detectedTerms, std::vector<std::string>{"Kubernetes"});

        // The heard words on the audio: nothing to report.
        EXPECT_EQ(session.rescore("we deploy on cuber netes", deployTimings(), deployAudio(false)), std::nullopt);
    }
    EXPECT_TRUE(log.hasMessage("Tokenized 1 vocabulary term(s) with the CTC tokenizer"));
    EXPECT_TRUE(log.hasMessage("Vocabulary rescoring applied 1 replacement(s)"));
    EXPECT_TRUE(log.hasMessage("  'cuber netes' \xE2\x86\x92 'Kubernetes'"));
}

TEST_F(Rescoring, EveryCandidateIsShownWithItsEvidence) {
    const auto vocabulary = vocabularyFile("Kubernetes\n");
    const Session session(vocabulary, models, std::nullopt, Session::Thresholds::defaults());
    const auto& rescorer = session.rescorer();
    // The blank must be the id the audio was built with, 11, one past the last piece. Otherwise
    // the silent frames would count as a piece.
    const CtcKeywordSpotter spotter(models, test::kDeployBlank);
    const auto frames = spotter.computeLogProbs(deployAudio(true));
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("we deploy on cuber netes", deployTimings(),
                                                              frames.logProbs, frames.frameDuration, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"we", "deploy", "on", "cuber", "netes"}));
    ASSERT_GE(evidence.candidates.size(), 1u);
    const auto& first = evidence.candidates[0];
    EXPECT_EQ(first.candidateID, 0);
    EXPECT_EQ(first.origin, R::CandidateOrigin::termCentricSingleWord);
    EXPECT_EQ(first.basePhrase, "cuber netes");
    EXPECT_EQ(first.canonicalTerm, "Kubernetes");
    // Ranges are half open. Words 3 and 4 are "cuber" and "netes"; tokens 3 to 6 are "▁cub", "er",
    // "▁net" and "es". In bytes, "we deploy on " takes 3 + 7 + 3 = 13 and "cuber netes" another
    // 11, which gives 13 to 24.
    EXPECT_EQ(first.wordRange, (R::Range{3, 5}));
    EXPECT_EQ(first.tokenRange, (R::Range{3, 7}));
    EXPECT_EQ(first.baseTextUTF8Range, (R::Range{13, 24}));
    EXPECT_TRUE(first.comparisonPassed);
    EXPECT_EQ(first.legacyOutcome, R::LegacyApplicationOutcome::applied);
    // The scores are optional, since a candidate can exist without a comparison. This assertion
    // has to come before the dereferences below.
    ASSERT_TRUE(first.rawVocabularyCTCScore && first.rawOriginalCTCScore && first.effectiveBoost);
    EXPECT_GT(*first.rawVocabularyCTCScore, *first.rawOriginalCTCScore);
    // The rescue's candidate for the same words lost the arbitration.
    for (std::size_t i = 1; i < evidence.candidates.size(); ++i) {
        EXPECT_EQ(evidence.candidates[i].origin, R::CandidateOrigin::spotterRescue);
        EXPECT_EQ(evidence.candidates[i].legacyOutcome, R::LegacyApplicationOutcome::supersededByOverlap);
    }
}

TEST_F(Rescoring, WithoutAUsableFrameDurationNothingIsCompared) {
    const Session session(vocabularyFile("Kubernetes\n"), models, std::nullopt, Session::Thresholds::defaults());
    const CtcKeywordSpotter spotter(models, test::kDeployBlank);
    const auto frames = spotter.computeLogProbs(deployAudio(true)).logProbs;
    // Zero, negative, NaN and infinite durations give no usable scale between seconds and frames,
    // so the transcript must come back as it was.
    for (const double duration : {0.0, -0.08, std::nan(""), static_cast<double>(INFINITY)}) {
        SCOPED_TRACE(duration);
        const auto& rescorer = session.rescorer();
        const auto output =
            rescorer.ctcTokenRescore("we deploy on cuber netes", deployTimings(), frames, duration, 4.5f, 0.5, 0.52f);
        EXPECT_EQ(output.text, "we deploy on cuber netes");
        EXPECT_FALSE(output.wasModified);
        const auto evidence = rescorer.ctcTokenEvaluateCandidates("we deploy on cuber netes", deployTimings(), frames,
                                                                  duration, 4.5f, 0.5, 0.52f);
        // Candidates come from the text, so they are still listed when the audio can't be
        // compared. Each one records that its evidence was unavailable instead of being dropped or
        // counted as a loss.
        ASSERT_FALSE(evidence.candidates.empty());
        for (const auto& candidate : evidence.candidates) {
            EXPECT_EQ(candidate.legacyOutcome, R::LegacyApplicationOutcome::unavailableEvidence);
            EXPECT_EQ(candidate.reason, "CTC comparison unavailable: required finite score evidence was missing");
        }
    }
    // Token times that are not finite make no comparison either.
    auto timings = deployTimings();
    // Token 3 is "▁cub", the first token of "cuber", so the NaN lands on the start of the very
    // span that would be replaced. The frame duration is valid here, which leaves the token time
    // as the only obstacle.
    timings[3].startTime = NAN;
    const auto output =
        session.rescorer().ctcTokenRescore("we deploy on cuber netes", timings, frames, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_FALSE(output.wasModified);
}

TEST_F(Rescoring, CandidatesAndProbes) {
    const auto vocabulary = vocabularyFile("Kubernetes\nAcme\nGit\n");
    const R rescorer(
        CtcKeywordSpotter(models, test::kDeployBlank),
        [&] {
            // Works on a copy and gives each term the token id 8, because the eleven pieces can't
            // spell "Acme" or "Git". The ids only make the terms usable; the checks below concern
            // which words are proposed, not how they score.
            auto v = vocabulary;
            for (auto& term : v.terms)
                term =
                    CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), std::nullopt, std::vector<int>{8});
            return v;
        }(),
        R::Config::defaults(), CtcTokenizer::load(folder.path()));
    const auto timing = [](const char* token, int frame) {
        return TokenTiming{token, 0, frame * 0.08, (frame + 1) * 0.08, 0.5f};
    };
    // Joins the tokens into the transcript, word marks included, and scores them against audio of
    // the heard words. The assertions look at phrases and text similarity, so the audio need not
    // match the tokens.
    const auto evaluate = [&](const std::vector<TokenTiming>& tokens) {
        std::string text;
        for (const auto& t : tokens) text += t.token;
        const CtcKeywordSpotter spotter(models, test::kDeployBlank);
        const auto frames = spotter.computeLogProbs(deployAudio(false));
        return rescorer.ctcTokenEvaluateCandidates(text, tokens, frames.logProbs, frames.frameDuration, 4.5f, 0.5,
                                                   0.52f);
    };
    // "cuber netties" meets "kubernetes" as one compound (0.75).
    auto evidence = evaluate({timing("▁cuber", 1), timing("▁netties", 3)});
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].basePhrase, "cuber netties");
    // Joined, "cubernetties" has 12 letters. Turning it into "kubernetes" takes three edits (c to
    // k, and dropping a "t" and the "i"), so 1 - 3/12 = 0.75.
    EXPECT_FLOAT_EQ(evidence.candidates[0].similarity, 0.75f);
    // "Acme's" and "acme" already say Acme; "the" is never a candidate; a
    // three-letter term makes no compounds.
    evidence =
        evaluate({timing("▁Acme's", 1), timing("▁acme", 3), timing("▁the", 5), timing("▁gi", 7), timing("▁t", 8)});
    for (const auto& candidate : evidence.candidates) {
        EXPECT_NE(candidate.basePhrase, "Acme's");
        EXPECT_NE(candidate.basePhrase, "acme");
        EXPECT_NE(candidate.basePhrase, "the");
        EXPECT_NE(candidate.basePhrase, "gi t");
    }
    // A probe stops at the first candidate without comparing.
    EXPECT_TRUE(rescorer.hasCTCRescoringCandidates("we", {timing("▁we", 1)}, 0.52f));  // the rescue could
    // Reuses the spotter and the vocabulary with its ids but turns the spotter rescue off, so only
    // the text can propose a candidate. That is why "we deploy" is refused here while "we" alone
    // was accepted above.
    const R strict(
        rescorer.spotter(), rescorer.vocabulary(),
        [] {
            auto config = R::Config::defaults();
            config.spotterRescueEnabled = false;
            return config;
        }(),
        CtcTokenizer::load(folder.path()));
    EXPECT_TRUE(strict.hasCTCRescoringCandidates("cuber netties", {timing("▁cuber", 1), timing("▁netties", 3)}, 0.52f));
    EXPECT_FALSE(strict.hasCTCRescoringCandidates("we deploy", {timing("▁we", 1), timing("▁deploy", 3)}, 0.52f));
    EXPECT_FALSE(strict.hasCTCRescoringCandidates("", {}, 0.52f));
    // Empty log-probabilities outside a probe change nothing.
    EXPECT_EQ(
        strict
            .ctcTokenRescore("cuber netties", {timing("▁cuber", 1), timing("▁netties", 3)}, {}, 0.08, 4.5f, 0.5, 0.52f)
            .text,
        "cuber netties");
}

TEST_F(Rescoring, SessionThresholdsAndDetectedTerms) {
    std::string eleven;
    // Gives eleven different texts, "Terma" to "Termk".
    for (int i = 0; i < 11; ++i) eleven += "Term" + std::string(1, static_cast<char>('a' + i)) + "\n";
    const Session many(vocabularyFile(eleven), models, std::nullopt, Session::Thresholds::defaults());
    EXPECT_EQ(many.vocabulary().terms.size(), 11u);
    EXPECT_EQ(many.effectiveCbw(), 4.5f);
    EXPECT_EQ(many.effectiveMinSimilarity(), 0.55f);
    Session::Thresholds low;
    // The requested 0.3 lies below the vocabulary's 0.52 and is raised to it, while the cbw of 2.0
    // is used as given.
    low.minSimilarity = 0.3f;
    low.cbw = 2.0f;
    const Session lowered(vocabularyFile(eleven), models, std::nullopt, low);
    // The vocabulary's own minimum holds.
    EXPECT_EQ(lowered.effectiveMinSimilarity(), 0.52f);
    EXPECT_EQ(lowered.effectiveCbw(), 2.0f);

    const auto detection = [](const char* text, double start, float score) {
        return CtcKeywordSpotter::KeywordDetection{CustomVocabularyTerm(text), score, 10, 0, 1, start, start + 0.1};
    };
    // The limit is inclusive: "Zen" at exactly -6.5 stays and "Acme" at -7.0 goes. The two
    // spellings of Kubernetes count as one term, and the one starting at 1.0 s is reported
    // although the one at 2.0 s scores higher. The result follows start time, not argument order.
    EXPECT_EQ(Session::detectedTermTexts({detection("Kubernetes", 2.0, -1.0f), detection("kubernetes", 1.0, -2.0f),
                                          detection("Acme", 1.5, -7.0f), detection("Zen", 3.0, -6.5f)},
                                         -6.5f),
              (std::vector<std::string>{"kubernetes", "Zen"}));
    EXPECT_EQ(Session::itnDefaultConfig().spotterRescueMinSimilarity, 0.3f);
    EXPECT_FALSE(Session::itnDefaultConfig().confidentWordBiasGate);
    // Equal addresses show that the calls return a reference to one shared object rather than a
    // new configuration each time.
    EXPECT_EQ(&Session::itnDefaultConfig(), &Session::itnDefaultConfig());
}

TEST_F(Rescoring, EmptyInputAndUnusableModels) {
    const Session session(vocabularyFile("Kubernetes\n"), models, std::nullopt, Session::Thresholds::defaults());
    // With no timings or no samples there is nothing to align, and the result is nullopt, the same
    // answer as when no replacement is made.
    EXPECT_EQ(session.rescore("we", {}, deployAudio(true)), std::nullopt);
    EXPECT_EQ(session.rescore("we", deployTimings(), {}), std::nullopt);

    // Terms that carry their ids are not tokenized again.
    vd::test::writeFile(folder / "terms.json", R"({"terms": [{"text": "Kubernetes", "ctcTokenIds": [8, 9, 10, 7]}]})");
    // The first session has already logged a "Tokenized" line, so the count is taken here and must
    // not grow. Looking for the absence of such a line would fail.
    const std::size_t lines = log.withPrefix("Tokenized ").size();
    const Session carried(CustomVocabularyContext::loadVocabularyFile(folder / "terms.json"), models, std::nullopt,
                          Session::Thresholds::defaults());
    EXPECT_EQ(log.withPrefix("Tokenized ").size(), lines);
    // Without a tokenizer there is no session.
    fs::remove(folder / "tokenizer.json");
    EXPECT_THROW(Session(vocabularyFile("Kubernetes\n"), models, std::nullopt, Session::Thresholds::defaults()),
                 CtcTokenizer::Error);

    // Models whose vocabulary read as empty would align against blank 0.
    CtcModels empty = models;
    // Only the copy loses its vocabulary; the fixture's models are needed again below.
    // tokenizer.json is still gone at this point, and the error expected is nevertheless the
    // ASRError that names the model folder.
    empty.vocabulary.clear();
    try {
        Session(vocabularyFile("Kubernetes\n"), empty, std::nullopt, Session::Thresholds::defaults());
        FAIL() << "built over models without a vocabulary";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.code(), ASRError::Code::processingFailed);
        EXPECT_NE(std::string(e.what()).find(folder.path().string()), std::string::npos);
    }

    // Puts tokenizer.json back, so that the empty vocabulary is the only unusual thing about the
    // next session. The audio does say the term, yet without terms nothing can be replaced.
    test::writeDeployCtcFolder(folder.path());
    const Session none(vocabularyFile(""), models, std::nullopt, Session::Thresholds::defaults());
    EXPECT_TRUE(log.hasMessage("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
    EXPECT_EQ(none.rescore("we deploy on cuber netes", deployTimings(), deployAudio(true)), std::nullopt);
}

}  // namespace
}  // namespace vd::speech

/*
 * Builds new values from a finished transcription's output and keeps no state between calls. The
 * two word-list functions split one list: the suffix is cut at the prefix's length, so together
 * they return each word of the second list once. Merging settles the text, segments, language and
 * then timings; confirmed words affect the text alone.
 */
#include "whisper/Utilities/TranscriptionUtilities.hpp"

#include "whisper/Utilities/TextUtilities.hpp"
#include "platform/text/CFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vd::whisper {

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
    // The fraction is cut towards zero: 1.5 s gives 24000 samples, while 0.00005 s gives 0.8 and
    // so 0, leaving seek as it was although the times still move.
    const double samples = std::trunc(static_cast<double>(seekTime * 16000.0f));
    // Must come before the integer cast, which is undefined for a value out of range. The limit
    // lies below the int64 maximum of about 9.22e18, leaving room for rounding when seek becomes a
    // double. NaN makes each > test false, and a huge finite seek time can overflow the float
    // product, hence the isfinite tests.
    if (!std::isfinite(seekTime) || !std::isfinite(samples) || std::fabs(samples) > 9.0e18 ||
        std::fabs(static_cast<double>(segment.seek) + samples) > 9.0e18)
        throw std::invalid_argument("A seek time of " + std::to_string(seekTime) + " s cannot shift a segment");
    TranscriptionSegment shifted = segment;
    shifted.seek += static_cast<std::int64_t>(samples);
    shifted.start += seekTime;
    shifted.end += seekTime;
    if (shifted.words) {
        for (auto& word : *shifted.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return shifted;
}

std::vector<std::string> TranscriptionUtilities::formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                                bool withTimestamps) {
    std::vector<std::string> lines;
    for (const auto& segment : segments) {
        // An empty text still makes a line, so line i belongs to segment i.
        if (!withTimestamps) {
            lines.push_back(segment.text);
            continue;
        }
        const std::string times = vd::text::formatC("[%.2f --> %.2f] ", segment.start, segment.end);
        lines.push_back(times + segment.text);
    }
    return lines;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                                        const std::vector<WordTiming>& second) {
    // Stopping at the shorter list keeps the iterators below in range. With 5 words against 3 that
    // all match, n is 3: the whole second list is returned and the different suffix is empty.
    std::size_t n = 0;
    while (n < first.size() && n < second.size() && normalized(first[n].word) == normalized(second[n].word)) ++n;
    // Matching words may still differ in raw text and times; the second list's versions are kept.
    return std::vector<WordTiming>(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<WordTiming> TranscriptionUtilities::findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                                           const std::vector<WordTiming>& second) {
    const std::size_t n = findLongestCommonPrefix(first, second).size();
    return std::vector<WordTiming>(second.begin() + static_cast<std::ptrdiff_t>(n), second.end());
}

TranscriptionResultPtr TranscriptionUtilities::mergeTranscriptionResults(
    const std::vector<TranscriptionResultPtr>& results, const std::optional<std::vector<WordTiming>>& confirmedWords) {
    std::string text;
    // A present but empty list counts as given and makes the text empty. Words are appended with
    // no separator, so any spacing must be in the words themselves.
    if (confirmedWords) {
        for (const auto& word : *confirmedWords) text += word.word;
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (i) text += ' ';
            if (results[i]) text += results[i]->text();
        }
    }
    // Dropping null entries here lets the language and timings code dereference each pointer.
    std::vector<TranscriptionResultPtr> valid;
    for (const auto& result : results)
        if (result) valid.push_back(result);

    std::vector<TranscriptionSegment> segments;
    for (std::size_t r = 0; r < valid.size(); ++r) {
        const auto own = valid[r]->segments();
        for (std::size_t s = 0; s < own.size(); ++s) {
            TranscriptionSegment copy = own[s];
            copy.id = static_cast<std::int64_t>(r + s);
            segments.push_back(std::move(copy));
        }
    }
    const std::string language = valid.empty() ? std::string("en") : valid.front()->language();

    TranscriptionTimings merged;
    std::vector<TranscriptionTimings> all;
    for (const auto& result : valid) all.push_back(result->timings());
    // Seeds from the first entry, because the initial 0 would beat any positive start time. The 0
    // is returned only when there are no results. std::min needs matching types, so the field must
    // be a double.
    auto smallest = [&](auto field) {
        double v = 0;
        for (std::size_t i = 0; i < all.size(); ++i) v = i ? std::min(v, all[i].*field) : all[i].*field;
        return v;
    };
    auto largest = [&](auto field) {
        double v = 0;
        for (std::size_t i = 0; i < all.size(); ++i) v = i ? std::max(v, all[i].*field) : all[i].*field;
        return v;
    };
    auto sum = [&](auto field) {
        double v = 0;
        for (const auto& t : all) v += t.*field;
        return v;
    };
    merged.pipelineStart = smallest(&TranscriptionTimings::pipelineStart);
    merged.firstTokenTime = smallest(&TranscriptionTimings::firstTokenTime);
    // Load times take the maximum, so two results that each report the same 2 s load give 2 s, not
    // 4.
    merged.modelLoading = largest(&TranscriptionTimings::modelLoading);
    merged.prewarmLoadTime = largest(&TranscriptionTimings::prewarmLoadTime);
    merged.encoderLoadTime = largest(&TranscriptionTimings::encoderLoadTime);
    merged.decoderLoadTime = largest(&TranscriptionTimings::decoderLoadTime);
    merged.tokenizerLoadTime = largest(&TranscriptionTimings::tokenizerLoadTime);
    merged.encoderSpecializationTime = 0;
    merged.decoderSpecializationTime = 0;
    merged.inputAudioSeconds = sum(&TranscriptionTimings::inputAudioSeconds);
    for (auto field : {&TranscriptionTimings::audioLoading,
                       &TranscriptionTimings::audioProcessing,
                       &TranscriptionTimings::logmels,
                       &TranscriptionTimings::encoding,
                       &TranscriptionTimings::prefill,
                       &TranscriptionTimings::decodingInit,
                       &TranscriptionTimings::decodingLoop,
                       &TranscriptionTimings::decodingPredictions,
                       &TranscriptionTimings::decodingFiltering,
                       &TranscriptionTimings::decodingSampling,
                       &TranscriptionTimings::decodingFallback,
                       &TranscriptionTimings::decodingWindowing,
                       &TranscriptionTimings::decodingKvCaching,
                       &TranscriptionTimings::decodingWordTimestamps,
                       &TranscriptionTimings::decodingNonPrediction,
                       &TranscriptionTimings::totalAudioProcessingRuns,
                       &TranscriptionTimings::totalLogmelRuns,
                       &TranscriptionTimings::totalEncodingRuns,
                       &TranscriptionTimings::totalDecodingLoops,
                       &TranscriptionTimings::totalKVUpdateRuns,
                       &TranscriptionTimings::totalTimestampAlignmentRuns,
                       &TranscriptionTimings::totalDecodingFallbacks,
                       &TranscriptionTimings::totalDecodingWindows})
        merged.*field = sum(field);
    double latestEnd = 0;
    // Each run's end is compared because the run that starts last need not finish last.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double end = all[i].pipelineStart + all[i].fullPipeline;
        latestEnd = i ? std::max(latestEnd, end) : end;
    }
    // Takes the smaller of summed work and elapsed span. Runs of 5 s from 10 and 6 s from 12 sum
    // to 11 but span 18 - 10 = 8, giving 8. Runs of 5 s from 10 and from 20 span 15 but sum to 10,
    // so the idle gap is not counted.
    merged.fullPipeline =
        all.empty() ? 0.0 : std::min(sum(&TranscriptionTimings::fullPipeline), latestEnd - merged.pipelineStart);
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), language, merged);
}

}  // namespace vd::whisper

/*
 * Checks the plain rules behind a screen recording without capturing anything: the frame size
 * worked out from a source's size, scale and quality, the bit rates that follow from that size,
 * and the JSON form of qualities and clip records. Sizes feed the bit rates, so the table test
 * passes each computed size on to both rate functions. The JSON tests go both ways, and expect
 * malformed input to throw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/Meetings/Capture/ScreenClip.hpp"
#include "platform/json/Json.hpp"

namespace vd::app {
using Q = ScreenRecording::Quality;

TEST(ScreenRecordingSizes, FrameSizesAndBitRates) {
    struct Case {
        double w, h, scale;
        Q quality;
        int width, height;
        long long recording, compaction;
    };
    // The rates fit 0.48 bit/s per pixel, kept between 250,000 and 2,500,000: 1728x1080 is
    // 1,866,240 pixels, giving 895,795, while 3840x2160 would give 3,981,312 and is capped.
    // Compaction takes half, but at least 200,000. Odd sizes go down to even ones (201 to 200),
    // and neither side falls below 2.
    const Case cases[] = {
        {1440, 900, 2, Q::automatic, 1728, 1080, 895795, 447897},
        {1440, 900, 2, Q::full, 2880, 1800, 2488320, 1244160},
        {1440, 900, 2, Q::half, 1440, 900, 622080, 311040},
        {1440, 900, 2, Q::quarter, 720, 450, 250000, 200000},
        {1920, 1080, 2, Q::automatic, 1920, 1080, 995328, 497664},
        {2560, 1440, 1, Q::automatic, 1920, 1080, 995328, 497664},
        {1920, 1080, 2, Q::full, 3840, 2160, 2500000, 1250000},
        {800, 600, 1, Q::automatic, 800, 600, 250000, 200000},
        {300, 201, 1, Q::full, 300, 200, 250000, 200000},
        {1001, 600, 1, Q::half, 500, 300, 250000, 200000},
        {0.5, 0.5, 1, Q::automatic, 2, 2, 250000, 200000},
    };
    for (const auto& c : cases) {
        const auto size = ScreenRecording::outputSize(c.w, c.h, c.scale, c.quality);
        EXPECT_EQ(size, (ScreenRecording::FrameSize{c.width, c.height}))
            << c.w << "x" << c.h << " " << ScreenRecording::rawValue(c.quality);
        EXPECT_EQ(ScreenRecording::recordingBitRate(size.width, size.height), c.recording) << c.w << "x" << c.h;
        EXPECT_EQ(ScreenRecording::compactBitRate(size.width, size.height), c.compaction) << c.w << "x" << c.h;
    }
}

TEST(ScreenRecordingSizes, CompactionHalvesDownToItsFloor) {
    // Pixel counts whose recording rates are 400,001 / 399,999 / 400,002 bit/s
    // cannot all be hit exactly; the rule is checked on rates from the sizes
    // closest to them.
    EXPECT_EQ(ScreenRecording::compactBitRate(1000, 834), 200160);  // 400,320 → half
    // 833,000 pixels give 399,840, whose half, 199,920, lies under the floor.
    EXPECT_EQ(ScreenRecording::compactBitRate(1000, 833), 200000);  // 399,840 → floor
}

TEST(ScreenRecordingQuality, RawValuesAreExact) {
    EXPECT_EQ(ScreenRecording::qualityFromRaw("half"), Q::half);
    // Matching is case-sensitive. An unknown name gives no value here, but throws when read
    // through JSON.
    EXPECT_EQ(ScreenRecording::qualityFromRaw("Half"), std::nullopt);
    EXPECT_EQ(ScreenRecording::qualityFromRaw(""), std::nullopt);
    EXPECT_EQ(nlohmann::json(Q::quarter), "quarter");
    EXPECT_EQ(nlohmann::json("full").get<Q>(), Q::full);
    EXPECT_THROW(nlohmann::json("Full").get<Q>(), vd::json::JsonError);
}

TEST(ScreenCaptureClipRecord, CompactedIsOptionalAndTheRestRequired) {
    const auto clip =
        vd::json::parse(
            R"({"id":"A","file":"screen_X.mov","sourceName":"Notes","startSeconds":2.5,"endSeconds":12,"compacted":null,"extra":1})")
            .get<ScreenCaptureClip>();
    EXPECT_EQ(clip.file, "screen_X.mov");
    EXPECT_EQ(clip.startSeconds, 2.5);
    EXPECT_EQ(clip.endSeconds, 12.0);
    EXPECT_FALSE(clip.compacted);
    const nlohmann::json back = clip;
    // A null is read as absent and an absent value is not written, so the unknown "extra" and
    // "compacted" both go and five keys remain.
    EXPECT_FALSE(back.contains("compacted"));
    EXPECT_EQ(back.size(), 5u);

    ScreenCaptureClip marked = clip;
    marked.compacted = true;
    EXPECT_EQ(nlohmann::json(marked).get<ScreenCaptureClip>(), marked);
    EXPECT_NE(marked, clip);  // absent never equals present

    EXPECT_THROW(vd::json::parse(R"({"id":"A","file":"f","sourceName":"s","startSeconds":1})").get<ScreenCaptureClip>(),
                 vd::json::JsonError);
    // A number given as a string is refused, not converted.
    EXPECT_THROW(vd::json::parse(R"({"id":"A","file":"f","sourceName":"s","startSeconds":"1","endSeconds":2})")
                     .get<ScreenCaptureClip>(),
                 vd::json::JsonError);
}

}  // namespace vd::app

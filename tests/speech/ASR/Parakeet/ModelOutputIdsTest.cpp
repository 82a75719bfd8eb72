// Ids and lengths read back from a model: a whole 32-bit value of any
// element type goes on; anything else is refused, naming the output, where a
// plain conversion would be undefined or wrap onto another token.

#include "speech/ASR/Parakeet/ModelOutputIds.hpp"

#include "speech/Shared/ASRError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

MultiArray scalar(DataType type, double value) {
    MultiArray array({1}, type);
    array.set(std::int64_t{0}, value);
    return array;
}

TEST(ModelOutputIds, TakesWholeThirtyTwoBitValuesAndRefusesTheRestNamingTheOutput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        DataType type;
        double value;
        std::optional<std::int32_t> taken;  // nothing: refused
        const char* named;
    } cases[] = {
        {DataType::int32, 1026, 1026, nullptr},
        {DataType::float32, 7.0, 7, nullptr},
        {DataType::float64, -3.0, -3, nullptr},
        {DataType::float64, 2147483647.0, 2147483647, nullptr},
        {DataType::float64, -2147483648.0, std::numeric_limits<std::int32_t>::min(), nullptr},
        {DataType::float64, 2147483648.0, std::nullopt, "holds 2147483648.0, not a 32-bit integer"},
        {DataType::float64, -2147483649.0, std::nullopt, "holds -2147483649.0, not a 32-bit integer"},
        {DataType::float32, 1e10, std::nullopt, "holds 10000000000.0, not a 32-bit integer"},
        {DataType::float32, 3.5, std::nullopt, "holds 3.5, not a 32-bit integer"},
        {DataType::float32, nan, std::nullopt, "holds nan, not a 32-bit integer"},
        {DataType::float32, -inf, std::nullopt, "holds -inf, not a 32-bit integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const MultiArray output = scalar(c.type, c.value);
        if (c.taken) {
            EXPECT_EQ(wholeInt32Output(output, "token_id"), *c.taken);
            continue;
        }
        try {
            wholeInt32Output(output, "token_id");
            ADD_FAILURE() << "the value was taken";
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("ASR processing failed: Model output \"token_id\" ") + c.named);
        }
    }
    // An empty answer has no element 0 to read.
    try {
        wholeInt32Output(MultiArray({0}, DataType::int32), "encoder_length");
        ADD_FAILURE() << "an empty array was read";
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Model output \"encoder_length\" is empty");
    }
}

}  // namespace
}  // namespace vd::speech

#include "speech/ASR/Parakeet/ModelOutputIds.hpp"

#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/NumberFormat.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace vd::speech {

std::int32_t wholeInt32Output(const vd::ml::MultiArray& output, std::string_view name) {
    const std::string quoted = "Model output \"" + std::string(name) + "\"";
    if (output.count() < 1) throw ASRError::processingFailed(quoted + " is empty");
    const double value = output.get(std::int64_t{0});
    // Written so that NaN fails too.
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) ||
        value != std::trunc(value)) {
        throw ASRError::processingFailed(quoted + " holds " + formatDouble(value) + ", not a 32-bit integer");
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace vd::speech

#pragma once

// Which input channels audio is taken from.

#include "platform/json/JsonFwd.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vd::whisper {

// One channel, or the sum of the listed channels (all channels when the
// list is absent or empty). Equal when the case and the payload (list
// order and repeats included) are equal.
struct ChannelMode {
    enum class Kind { specificChannel, sumChannels };
    Kind kind = Kind::sumChannels;
    std::int64_t channel = 0;
    std::optional<std::vector<std::int64_t>> channels;

    static ChannelMode specificChannel(std::int64_t channel) { return {Kind::specificChannel, channel, std::nullopt}; }
    static ChannelMode sumChannels(std::optional<std::vector<std::int64_t>> channels = std::nullopt) {
        return {Kind::sumChannels, 0, std::move(channels)};
    }
    bool operator==(const ChannelMode& other) const {
        if (kind != other.kind) return false;
        return kind == Kind::specificChannel ? channel == other.channel : channels == other.channels;
    }
};

struct AudioInputConfig {
    ChannelMode channelMode = ChannelMode::sumChannels();
    static AudioInputConfig defaults() { return {}; }
};

// {"specificChannel":{"_0":n}} or {"sumChannels":{"_0":[…]}} ({} for no
// list). Reading needs exactly one case member ("Invalid number of keys
// found, expected one.") and, for specificChannel, its "_0".
VD_JSON_RECORD(ChannelMode);
// {"channelMode": …}.
VD_JSON_RECORD(AudioInputConfig);

}  // namespace vd::whisper

/*
 * Converts the audio input settings to and from JSON, where the key names the channel case and its
 * object holds the payload under "_0". Writing picks the key from the kind. Reading settles the
 * key first, then checks the payload and rebuilds the mode.
 */
#include "whisper/Core/Audio/AudioInputConfig.hpp"

#include "platform/json/Json.hpp"

namespace vd::whisper {

using vd::json::Json;
using vd::json::JsonError;

// A tagged union, written by hand: the case is the one key of the object.
void to_json(Json& j, const ChannelMode& mode) {
    if (mode.kind == ChannelMode::Kind::specificChannel) {
        j = Json{{"specificChannel", Json{{"_0", mode.channel}}}};
    } else {
        Json payload = Json::object();
        // An absent list writes {}, an empty one writes "_0":[], so the two stay distinct in JSON.
        if (mode.channels) payload["_0"] = *mode.channels;
        j = Json{{"sumChannels", payload}};
    }
}

void from_json(const Json& j, ChannelMode& mode) {
    if (!j.is_object()) throw JsonError(JsonError::Code::typeMismatch, "channelMode", "Expected an object.");
    const bool specific = j.contains("specificChannel");
    const bool sum = j.contains("sumChannels");
    // Equal flags mean both keys or neither. Other keys are ignored, and mode is assigned last, so
    // a throw leaves it unchanged.
    if (specific == sum)
        throw JsonError(JsonError::Code::typeMismatch, "channelMode", "Invalid number of keys found, expected one.");
    const Json& payload = j.at(specific ? "specificChannel" : "sumChannels");
    if (!payload.is_object()) throw JsonError(JsonError::Code::typeMismatch, "channelMode", "Expected an object.");
    if (specific) {
        std::int64_t channel = 0;
        vd::json::require(payload, "_0", channel);
        mode = ChannelMode::specificChannel(channel);
    } else {
        std::optional<std::vector<std::int64_t>> channels;
        vd::json::optional(payload, "_0", channels);
        mode = ChannelMode::sumChannels(std::move(channels));
    }
}

VD_JSON_FIELDS(AudioInputConfig, vd::json::field("channelMode", &AudioInputConfig::channelMode))

}  // namespace vd::whisper

#pragma once

// The model-support table: which model folders of the repository a device
// runs, and which one it should use by default.

#include "platform/json/JsonFwd.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

struct ModelSupport {
    // The folder recommended for the device, e.g. "openai_whisper-base".
    std::string defaultModel;
    std::vector<std::string> supported;
    // Known models the device cannot run; computed, never read or written.
    std::vector<std::string> disabled;

    bool operator==(const ModelSupport&) const = default;
};

struct DeviceSupport {
    // People's names for the chips; not used for matching.
    std::optional<std::string> chips;
    // Device-identifier prefixes ("Mac14", "iPad13,16").
    std::vector<std::string> identifiers;
    ModelSupport models;
};

struct ModelSupportConfig {
    std::string repoName;
    std::string repoVersion;
    std::vector<DeviceSupport> deviceSupports;
    // Every supported name of the rows, first appearance first.
    std::vector<std::string> knownModels;
    // For devices no row names: default "openai_whisper-base", every known model.
    DeviceSupport defaultSupport;

    // Builds the table. With INCLUDE_FALLBACK, a table whose name is part of
    // the built-in table's name is merged with the built-in rows.
    static ModelSupportConfig make(std::string repoName, std::string repoVersion,
                                   std::vector<DeviceSupport> deviceSupports, bool includeFallback);

    // Remote rows merged with fallback rows: a remote row that shares an
    // identifier with a fallback row gets that row's supported names after
    // its own; fallback rows that share no identifier with any remote row
    // follow unchanged.
    static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                         const std::vector<DeviceSupport>& fallback);

    // The models of the row whose identifier is the longest prefix of
    // DEVICE_IDENTIFIER (the earlier row on a tie), else the default's.
    ModelSupport modelSupport(const std::string& deviceIdentifier) const;

    void computeDisabledModels();
};

// {"name", "version", "device_support": [{"chips"?, "identifiers", "models":
// {"default", "supported"}}]}. Reading merges with the built-in table as
// make(…, true) does and throws vd::json::JsonError for a missing or
// mistyped key.
VD_JSON_RECORD(ModelSupportConfig);
VD_JSON_RECORD(DeviceSupport);
// The disabled list is neither written nor read.
VD_JSON_RECORD(ModelSupport);

}  // namespace vd::whisper

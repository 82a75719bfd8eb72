#pragma once

// Feature providers that hand arrays to a model without copying them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"

namespace vd::speech {

class ZeroCopyFeatureProvider : public vd::ml::FeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, vd::ml::FeatureValue> features)
        : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

    // A provider whose only feature is `from`'s `outputName`, named `to`;
    // nothing when `from` has no such feature.
    static std::optional<ZeroCopyFeatureProvider> chain(const vd::ml::FeatureProvider& from,
                                                        const std::string& outputName, const std::string& to);

private:
    std::map<std::string, vd::ml::FeatureValue> features_;
};

class ZeroCopyDiarizerFeatureProvider : public vd::ml::FeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, vd::ml::FeatureValue> features)
        : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

    // `additionalFeatures` with `from`'s `outputName` set under `to`;
    // nothing when `from` has no such feature.
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(
        const vd::ml::FeatureProvider& from, const std::string& outputName, const std::string& to,
        std::map<std::string, vd::ml::FeatureValue> additionalFeatures = {});

    // One provider per position, as many as the shorter list has, each with
    // the features "waveform" and "mask".
    static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(const std::vector<vd::ml::MultiArray>& waveforms,
                                                                      const std::vector<vd::ml::MultiArray>& masks);

private:
    std::map<std::string, vd::ml::FeatureValue> features_;
};

}  // namespace vd::speech

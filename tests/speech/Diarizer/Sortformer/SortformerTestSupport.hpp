#pragma once

// What the Sortformer tests share: a model whose answers a test scripts
// (recording every call's inputs), a model that passes calls to a real one
// and can be told to fail, and the files of a model folder for the fake
// model hub.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/paths/Files.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

// One call's inputs, as floats, by name.
using RecordedInputs = std::map<std::string, std::vector<float>>;

inline RecordedInputs record(const vd::ml::FeatureProvider& inputs) {
    RecordedInputs out;
    for (const auto& name : inputs.featureNames()) {
        if (auto array = inputs.featureValue(name)->multiArrayValue()) out[name] = vd::ml::toFloats(*array);
    }
    return out;
}

class CannedModel : public vd::ml::Model {
public:
    using Answer = std::function<vd::ml::DictionaryFeatureProvider(const vd::ml::FeatureProvider&)>;
    explicit CannedModel(Answer answer, vd::ml::ModelDescription description = {})
        : answer_(std::move(answer)), description_(std::move(description)) {}

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& = {}) override {
        calls.push_back(record(inputs));
        return answer_(inputs);
    }

    std::vector<RecordedInputs> calls;

private:
    Answer answer_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// A real model behind a switch: call number FAIL_AT (from 1) and every later
// one fail while set; every call's inputs and outputs are kept.
class RelayModel : public vd::ml::Model {
public:
    explicit RelayModel(std::shared_ptr<vd::ml::Model> real) : real_(std::move(real)) {}

    const vd::ml::ModelDescription& description() const override { return real_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return real_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        ++callCount;
        if (failAt > 0 && callCount >= failAt) throw std::runtime_error("the model gave up");
        inputsSeen.push_back(record(inputs));
        auto outputs = real_->predict(inputs, options);
        outputsSeen.push_back(record(outputs));
        return outputs;
    }

    int failAt = 0;
    int callCount = 0;
    std::vector<RecordedInputs> inputsSeen;
    std::vector<RecordedInputs> outputsSeen;

private:
    std::shared_ptr<vd::ml::Model> real_;
};

inline vd::ml::MultiArray floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::float32);
    for (std::size_t i = 0; i < values.size() && static_cast<std::int64_t>(i) < array.count(); ++i) {
        array.dataAs<float>()[i] = values[i];
    }
    return array;
}

inline vd::ml::MultiArray integers(std::int32_t value) {
    vd::ml::MultiArray array({1}, vd::ml::DataType::int32);
    array.dataAs<std::int32_t>()[0] = value;
    return array;
}

// The files below FOLDER by their path under PREFIX, for FakeModelHub::putAll.
inline std::map<std::string, std::string> folderFiles(const std::filesystem::path& folder, const std::string& prefix) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[prefix + "/" + std::filesystem::relative(entry.path(), folder).string()] =
            vd::paths::readFileIfReadable(entry.path()).value_or("");
    }
    return files;
}

}  // namespace vd::speech::test

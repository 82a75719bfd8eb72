#include "platform/ml/Model.hpp"

namespace vd::ml {

std::string_view toString(ModelErrorCode code) noexcept {
    switch (code) {
        case ModelErrorCode::notFound: return "notFound";
        case ModelErrorCode::invalidModel: return "invalidModel";
        case ModelErrorCode::missingInput: return "missingInput";
        case ModelErrorCode::shapeMismatch: return "shapeMismatch";
        case ModelErrorCode::typeMismatch: return "typeMismatch";
        case ModelErrorCode::predictionFailed: return "predictionFailed";
        case ModelErrorCode::unsupported: return "unsupported";
    }
    return "unknown";
}

namespace {

const FeatureDescription* findByName(const std::vector<FeatureDescription>& list, const std::string& name) {
    for (const auto& entry : list)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

const FeatureDescription* ModelDescription::input(const std::string& name) const { return findByName(inputs, name); }
const FeatureDescription* ModelDescription::output(const std::string& name) const { return findByName(outputs, name); }
const FeatureDescription* ModelDescription::state(const std::string& name) const { return findByName(states, name); }

std::vector<std::string> ModelDescription::inputNames() const {
    std::vector<std::string> names;
    names.reserve(inputs.size());
    for (const auto& entry : inputs) names.push_back(entry.name);
    return names;
}

std::shared_ptr<ModelState> Model::makeState() {
    throw ModelError(ModelErrorCode::unsupported, "This model has no state");
}

DictionaryFeatureProvider Model::predict(const FeatureProvider&, ModelState&, const PredictionOptions&) {
    throw ModelError(ModelErrorCode::unsupported, "This model has no state");
}

}  // namespace vd::ml

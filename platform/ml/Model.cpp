/*
 * Checks a shape against a feature's declared form, looks features up by name, and turns error
 * codes and compute units into text. A rejected shape comes back as a ready message built by the
 * two bracket printers, while a null optional means it fits. The base model's state methods refuse
 * with `unsupported`, so a model without state need not override them.
 */
#include "platform/ml/Model.hpp"

namespace vd::ml {

std::string computeUnitsName(ComputeUnits units) {
    switch (units) {
        case ComputeUnits::cpuOnly: return "cpuOnly";
        case ComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
        case ComputeUnits::all: return "all";
    }
    // The switch has no default label, so a value cast from outside the enumeration, say 7, lands
    // here as "unknown(7)".
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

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

// The result points into LIST, so it lasts only until that vector changes or dies. With duplicate
// names the first entry wins; no match gives null, which callers must test.
const FeatureDescription* findByName(const std::vector<FeatureDescription>& list, const std::string& name) {
    for (const auto& entry : list)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

namespace {

std::string extentsText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        // A flexible extent prints as a question mark: {1, -1} becomes "[1, ?]".
        text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
    }
    return text + "]";
}

std::string rangesText(const std::vector<DimensionRange>& ranges) {
    std::string text = "[";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(ranges[i].lower);
        // A fixed range prints one number and an unbounded one stops after the dots: {1,1}, {1,-1}
        // becomes "[1, 1...]".
        if (ranges[i].upper != ranges[i].lower)
            text += "..." + (ranges[i].upper < 0 ? std::string() : std::to_string(ranges[i].upper));
    }
    return text + "]";
}

}  // namespace

std::optional<std::string> FeatureDescription::shapeProblem(const std::vector<std::int64_t>& actual) const {
    const auto problem = [&](const std::string& expected) {
        return std::optional<std::string>(extentsText(actual) + ", expected " + expected);
    };
    // Enumerated shapes decide alone: `shape` and `shapeRanges` are not consulted once this list
    // has an entry.
    if (!enumeratedShapes.empty()) {
        for (const auto& allowed : enumeratedShapes)
            if (allowed == actual) return std::nullopt;
        std::string expected = enumeratedShapes.size() > 1 ? "one of " : "";
        for (std::size_t i = 0; i < enumeratedShapes.size(); ++i)
            expected += (i > 0 ? " | " : "") + extentsText(enumeratedShapes[i]);
        return problem(expected);
    }
    if (shape) {
        // Comparing ranks first keeps the loop from indexing past the end of `actual`.
        bool matches = shape->size() == actual.size();
        for (std::size_t d = 0; matches && d < shape->size(); ++d)
            matches = (*shape)[d] < 0 || (*shape)[d] == actual[d];
        if (!matches)
            return problem(shapeRanges.size() == shape->size() ? rangesText(shapeRanges) : extentsText(*shape));
    }
    // Ranges still apply after `shape` matched, because its -1 accepts every size. With shape {1,
    // -1} and ranges {1,1}, {1,512}, an actual {1, 600} passes above and fails here as "[1, 600],
    // expected [1, 1...512]".
    if (!shapeRanges.empty()) {
        bool matches = shapeRanges.size() == actual.size();
        for (std::size_t d = 0; matches && d < actual.size(); ++d)
            matches =
                actual[d] >= shapeRanges[d].lower && (shapeRanges[d].upper < 0 || actual[d] <= shapeRanges[d].upper);
        if (!matches) return problem(rangesText(shapeRanges));
    }
    return std::nullopt;
}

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

std::shared_ptr<ModelState> Model::makeState(std::int64_t flexibleExtent) {
    (void)flexibleExtent;
    // The call is virtual, so a model that overrides only the plain form is still reached from
    // here.
    return makeState();
}

DictionaryFeatureProvider Model::predict(const FeatureProvider&, ModelState&, const PredictionOptions&) {
    throw ModelError(ModelErrorCode::unsupported, "This model has no state");
}

}  // namespace vd::ml

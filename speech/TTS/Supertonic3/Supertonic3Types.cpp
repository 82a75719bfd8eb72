/*
 * Maps voices and quantisations to the names used for files and downloads, and reads voice names
 * back. The strings from rawValue are the single source: fileName, supertonic3Dadez and
 * downloadVariant all build on them, so changing one there also changes paths and lookups.
 */
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

const std::vector<Supertonic3Dadez>& allSupertonic3Dadezes() {
    using D = Supertonic3Dadez;
    static const std::vector<D> all = {D::f1, D::f2, D::f3, D::f4, D::f5, D::m1, D::m2, D::m3, D::m4, D::m5};
    return all;
}

std::string_view rawValue(Supertonic3Dadez dadez) {
    static constexpr std::string_view names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    // The enum's value is the index, with no range check, so this table must keep the order in
    // which the enumerators are declared.
    return names[static_cast<int>(dadez)];
}

std::string fileName(Supertonic3Dadez dadez) { return "dadez_styles/" + std::string(rawValue(dadez)) + ".json"; }

std::optional<Supertonic3Dadez> supertonic3Dadez(std::string_view name) {
    std::string upper(name);
    // Only ASCII letters are raised, independent of the locale: "m3" becomes "M3" and matches,
    // while an empty or longer name falls through to nullopt.
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto dadez : allSupertonic3Dadezes())
        if (rawValue(dadez) == upper) return dadez;
    return std::nullopt;
}

const std::vector<Supertonic3Quantization>& allSupertonic3Quantizations() {
    using Q = Supertonic3Quantization;
    static const std::vector<Q> all = {Q::int8, Q::int6, Q::int4};
    return all;
}

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    return {};
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind) {
        case Kind::dynamic: return "dyn-" + std::string(rawValue(quantization));
        case Kind::aneBucketed: return "ane-" + std::string(rawValue(quantization));
        // The quantisation is ignored for this kind.
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vd::speech

// A program linked like the application (the model layer without libtorch):
// reports whether the model runtime is mapped into it before and after it
// loads and runs the model folder it is given.
//
//   ml_runtime_probe MODEL_FOLDER   prints "before=0 after=1 output=2"

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ml/Model.hpp"

namespace {

bool runtimeMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libtorch") != std::string::npos) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool before = runtimeMapped();
    try {
        auto model = vd::ml::loadModel(argv[1]);
        vd::ml::MultiArray x({1}, vd::ml::DataType::float32);
        x.set(0, 1.0);
        const auto out = model->predict(vd::ml::DictionaryFeatureProvider{{"x", x}});
        std::printf("before=%d after=%d output=%g\n", before, runtimeMapped(),
                    out.featureValue("output")->multiArrayValue()->get(0));
    } catch (const std::exception& e) {
        std::printf("before=%d error=%s\n", before, e.what());
        return 1;
    }
    return 0;
}

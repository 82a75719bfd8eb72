// A model folder's metadata.json, which comes with every downloaded model:
// the folder is loaded with it (beside small TorchScript modules written
// once) and, when it loads, run once on inputs of the declared form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/ml/Model.hpp"
#include "tests/support/TinyModels.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::ml;

// forward(x, cache) with a state argument and a submodule buffer, so the
// metadata can declare either kind of state; "other.pt" serves as a second
// function and "broken.pt" is no module at all.
const fs::path& modelFolder() {
    static const fs::path folder = [] {
        const fs::path f = vd::fuzz::freshFolder("Fuzz.mlmodelc");
        vd::ml::test::saveModuleWithChild(f / "model.pt", R"(
def forward(self, x: Tensor, cache: Tensor) -> Dict[str, Tensor]:
    cache.add_(x)
    return {"total": self.child.step(x) + cache}
)",
                                          R"(
def step(self, x: Tensor) -> Tensor:
    self.count = self.count + x
    return self.count
)",
                                          "count");
        fs::copy_file(f / "model.pt", f / "other.pt");
        vd::fuzz::writeFile(f / "broken.pt", "not a module");
        setIntraOpThreadCount(1);
        return f;
    }();
    return folder;
}

// An input of the declared form, or nothing when it would be large.
std::optional<MultiArray> inputFor(const FeatureDescription& feature) {
    std::vector<std::int64_t> shape = feature.shape.value_or(std::vector<std::int64_t>{2});
    if (shape.size() > 6) return std::nullopt;
    std::int64_t count = 1;
    for (auto& extent : shape) {
        if (extent < 0) extent = 2;
        if (extent > 4096) return std::nullopt;
        count *= extent;
        if (count > 4096) return std::nullopt;
    }
    MultiArray array(shape, feature.dataType.value_or(DataType::float32));
    for (std::int64_t i = 0; i < count; ++i) array.set(i, 0.5);
    return array;
}

void run(Model& model) {
    DictionaryFeatureProvider inputs;
    for (const auto& feature : model.description().inputs) {
        auto array = inputFor(feature);
        if (!array) return;
        inputs.set(feature.name, std::move(*array));
    }
    if (model.description().isStateful()) {
        const auto state = model.makeState();
        (void)model.predict(inputs, *state);
    } else {
        (void)model.predict(inputs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const fs::path& folder = modelFolder();
    vd::fuzz::writeFile(folder / "metadata.json", vd::fuzz::asText(data, size));
    try {
        const auto model = loadModel(folder);
        run(*model);
    } catch (const ModelError& e) {
        vd::fuzz::checkMessage(e.what(), "a model error");
    }
    return 0;
}

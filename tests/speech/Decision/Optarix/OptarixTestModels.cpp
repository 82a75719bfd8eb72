/*
 * Writes a tiny TorchScript classifier and its matching metadata.json into one folder; the package
 * form hands over to the same writer with the nested model folder.
 */
#include "tests/speech/Decision/Optarix/OptarixTestModels.hpp"

#include "tests/support/TinyModels.hpp"

namespace vd::test {

void writeOptarixModel(const std::filesystem::path& folder, const std::string& lateSource) {
    // The late source lands inside forward, so its lines need the body's four-space indent.
    // Context times 0.0 uses that input without changing a logit. Unused slots get logit 0 but
    // enter the softmax as -inf; with no slot in use, the softmax gives NaN.
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, context_ids: Tensor, option_ids: Tensor, option_mask: Tensor) -> Dict[str, Tensor]:
    mask = option_mask.float()
    logits = option_ids[:, :, 0].float() * mask + context_ids[:, 0:1].float() * 0.0
    probabilities = torch.softmax(logits.masked_fill(mask == 0.0, float("-inf")), 1)
)" + lateSource + R"(
    return {"logits": logits, "probabilities": probabilities}
)");
    vd::ml::test::writeMetadata(folder, R"({
        "inputs": [{"name": "context_ids", "dataType": "int32", "shape": [1, 224]},
                   {"name": "option_ids", "dataType": "int32", "shape": [1, 32, 96]},
                   {"name": "option_mask", "dataType": "int32", "shape": [1, 32]}],
        "outputs": [{"name": "logits", "dataType": "float32", "shape": [1, 32]},
                    {"name": "probabilities", "dataType": "float32", "shape": [1, 32]}]})");
}

void writeOptarixPackage(const std::filesystem::path& package, const std::string& lateSource) {
    writeOptarixModel(package / "Data" / "com.apple.CoreML", lateSource);
}

}  // namespace vd::test

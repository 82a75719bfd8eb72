#pragma once

// A tiny StyleTTS2 model set written as TorchScript, with every stage's
// arithmetic visible in the waveform:
// - the text encoder gives 2 x id as its one channel;
// - BERT gives two outputs whose names put the features ("bert_dur") before
//   the duration encoding ("d_en": the ids, then the attention mask);
// - the reference encoder gives the mel's mean in all 256 values;
// - the sampler gives noise_init + the sum of the four auxiliary noises;
// - the duration predictor's logits make token i last (id mod 3 + 1) x its
//   mask value frames (four logits of +-20 each);
// - the decoder front repeats the aligned, shifted text channel twice per
//   frame on 512 channels, and the upsampler 150 times more, adding the
//   acoustic style's first value.
// So sample k of a run is 2 x (the id of frame k / 300, one frame late) +
// ref[0].

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test::styletts2 {

inline const std::string kRepo = "CorvelInference/StyleTTS-2-coreml";
inline const std::string kRepoPrefix = "iteration_3/compiled/";
inline const std::string kKokoroRepo = "CorvelInference/kokoro-82m-coreml";

inline const std::map<std::string, std::string>& stageSources() {
    static const std::map<std::string, std::string> sources = {
        {"text_encoder_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    return {"t_en": (tokens.float() * 2.0).reshape([1, 1, -1])}
)"},
        {"bert_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    t = tokens.float()
    m = attention_mask.float()
    return {"d_en": torch.stack([t, m], 1), "bert_dur": torch.stack([t, m, t * m], 2)}
)"},
        {"ref_encoder_fp16.mlmodelc", R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    return {"ref_s": torch.ones([1, 256]) * mel.mean()}
)"},
        {"fused_diffusion_sampler_fp16.mlmodelc", R"(
def forward(self, noise_init: Tensor, noises_aux: Tensor, embedding: Tensor, features: Tensor) -> Dict[str, Tensor]:
    return {"s_pred": noise_init.reshape([1, 256]) + noises_aux.sum(0).reshape([1, 256])}
)"},
        {"duration_predictor_fp16.mlmodelc", R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    ids = d_en[0, 0, :]
    d = (torch.remainder(ids, 3.0) + 1.0) * d_en[0, 1, :]
    cols = torch.arange(4).float().reshape([1, 4])
    logits = torch.where(cols < d.reshape([-1, 1]), torch.full([1, 4], 20.0), torch.full([1, 4], -20.0))
    en = torch.stack([ids, d_en[0, 1, :]], 1)
    return {"b_logits": logits.reshape([1, -1, 4]), "a_en": en.reshape([1, -1, 2])}
)"},
        {"fused_f0n_har_source.mlmodelc", R"(
def forward(self, en: Tensor, s: Tensor) -> Dict[str, Tensor]:
    f = en.size(2)
    return {"har_source": torch.zeros([1, 1, f * 300]), "N_pred": torch.zeros([1, f * 2]),
            "F0_pred": en[:, 1, :].repeat_interleave(2, 1)}
)"},
        {"decoder_pre_fp16.mlmodelc", R"(
def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Dict[str, Tensor]:
    x = asr[:, 0:1, :].repeat_interleave(2, 2)
    return {"x_pre": x.expand([1, 512, x.size(2)]).contiguous()}
)"},
        {"decoder_upsample_fp16.mlmodelc", R"(
def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> Dict[str, Tensor]:
    return {"waveform": x_pre[0, 0, :].repeat_interleave(150).reshape([1, -1]) + ref[0, 0]}
)"},
    };
    return sources;
}

inline void writeStage(const std::filesystem::path& folder, const std::string& source) {
    std::filesystem::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", source);
}

// REPO (a "styletts2" folder) with the eight stages and, the BERT and the
// sampler being shape-agnostic, the same two under every bucket's names.
inline void writeModelSet(const std::filesystem::path& repo, bool buckets = true) {
    for (const auto& [file, source] : stageSources()) writeStage(repo / file, source);
    if (!buckets) return;
    for (const int t : {64, 128, 256}) {
        const std::string suffix = "_t" + std::to_string(t) + ".mlmodelc";
        writeStage(repo / ("bert_fp16" + suffix), stageSources().at("bert_fp16.mlmodelc"));
        writeStage(repo / ("fused_diffusion_sampler_fp16" + suffix),
                   stageSources().at("fused_diffusion_sampler_fp16.mlmodelc"));
    }
}

}  // namespace vd::test::styletts2

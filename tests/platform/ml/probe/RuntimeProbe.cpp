// A program linked like the application (the model layer without libtorch):
// reports whether the model runtime is mapped into it before and after it
// loads and runs the model folder it is given.
//
//   ml_runtime_probe MODEL_FOLDER   prints "before=0 after=1 output=2"
//
// Or, for how a process ends with models loaded: loads every folder at 4
// threads, runs each once on inputs of ones of its declared shapes, prints
// "held N", and returns from main with the models still held by a static,
// so they go after the runtime's own statics, with its helper threads
// still alive.
//
//   ml_runtime_probe --held-at-exit MODEL_FOLDER...
//
// Or, started as the application starts (libgomp, which this program links
// as Qt's libraries do, loaded before main; restartWithThreadPoolSettled
// first): prints each argument it was given in brackets, then its
// environment, one variable a line, then the pool's thread count.
//
//   ml_runtime_probe --restarted [ARGS...]
//
// Or: loads MODEL_FOLDER, runs it once on inputs of ones of its declared
// shapes and prints the vector path the runtime's kernels took, the one
// libtorch was told (ATEN_CPU_CAPABILITY; "own" when none) and the bits of
// the sum of its first output ("path=avx2 libtorch=avx2 sum=0x1.8p+3").
//
//   ml_runtime_probe --vector-path MODEL_FOLDER

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"

#include <dlfcn.h>
#include <link.h>
#include <omp.h>

extern char** environ;

namespace {

bool runtimeMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libtorch") != std::string::npos) return true;
    return false;
}

std::vector<std::shared_ptr<vd::ml::Model>> held;

vd::ml::DictionaryFeatureProvider onesFor(const vd::ml::Model& model) {
    vd::ml::DictionaryFeatureProvider inputs;
    for (const auto& input : model.description().inputs) {
        vd::ml::MultiArray ones(input.shape.value_or(std::vector<std::int64_t>{1}), vd::ml::DataType::float32);
        for (std::int64_t e = 0; e < ones.count(); ++e) ones.set(e, 1.0);
        inputs.set(input.name, ones);
    }
    return inputs;
}

int vectorPath(const char* folder) {
    try {
        const auto model = vd::ml::loadModel(folder);
        const auto out = model->predict(onesFor(*model));
        const auto array = out.multiArray(*out.featureNames().begin());
        float sum = 0;
        for (std::int64_t e = 0; e < array->count(); ++e) sum += static_cast<float>(array->get(e));
        std::string loaded;
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* found) {
                const std::string name = info->dlpi_name ? info->dlpi_name : "";
                if (name.find("libvd_ml_torch.so") != std::string::npos) *static_cast<std::string*>(found) = name;
                return 0;
            },
            &loaded);
        void* module = loaded.empty() ? nullptr : dlopen(loaded.c_str(), RTLD_NOLOAD | RTLD_NOW);
        auto* path = module ? reinterpret_cast<const char* (*)()>(dlsym(module, "vd_ml_vector_path")) : nullptr;
        const char* told = std::getenv("ATEN_CPU_CAPABILITY");
        std::printf("path=%s libtorch=%s sum=%a\n", path ? path() : "unknown", told ? told : "own",
                    static_cast<double>(sum));
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
    return 0;
}

int holdAtExit(int count, char** folders) {
    try {
        vd::ml::ModelConfiguration configuration;
        configuration.threadCount = 4;
        for (int i = 0; i < count; ++i) {
            auto model = vd::ml::loadModel(folders[i], configuration);
            (void)model->predict(onesFor(*model));
            held.push_back(std::move(model));
        }
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "--restarted")) {
        vd::ml::restartWithThreadPoolSettled(argv);
        for (int i = 0; i < argc; ++i) std::printf("[%s]", argv[i]);
        std::printf("\n");
        for (char** variable = environ; *variable; ++variable) std::printf("%s\n", *variable);
        std::printf("threads=%d\n", omp_get_max_threads());
        return 0;
    }
    if (argc >= 2 && !std::strcmp(argv[1], "--held-at-exit")) return holdAtExit(argc - 2, argv + 2);
    if (argc == 3 && !std::strcmp(argv[1], "--vector-path")) return vectorPath(argv[2]);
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

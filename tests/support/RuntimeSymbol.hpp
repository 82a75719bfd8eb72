#pragma once

// A symbol of the model layer's runtime module (libvd_ml_torch.so), which
// the first model load maps; null before that. Tests and benchmarks read the
// runtime's own counters and switches through it.

#include <dlfcn.h>
#include <link.h>

#include <string>

namespace vd::test {

inline void* runtimeSymbol(const char* symbol) {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() >= 17 && name.compare(name.size() - 17, 17, "libvd_ml_torch.so") == 0)
                *static_cast<std::string*>(found) = name;
            return 0;
        },
        &path);
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NOW);
    if (!module) return nullptr;
    void* found = ::dlsym(module, symbol);
    ::dlclose(module);  // the models loaded keep it mapped
    return found;
}

// While alive, the process has no thread count of its own (what
// setIntraOpThreadCount sets, which has no way back to none): each model
// chooses its threads from its work. What was set before is put back at
// the end, so a test that relies on the models' own choice, or changes
// the setting, leaves the next test what it found. Needs the runtime
// module mapped (a model loaded, or intraOpThreadCount asked).
class OwnThreadChoiceScope {
public:
    OwnThreadChoiceScope()
        : exchange_(reinterpret_cast<int (*)(int)>(runtimeSymbol("vd_ml_exchange_thread_override"))),
          found_(exchange_ ? exchange_(0) : 0) {}
    ~OwnThreadChoiceScope() {
        if (exchange_) exchange_(found_);
    }
    OwnThreadChoiceScope(const OwnThreadChoiceScope&) = delete;
    OwnThreadChoiceScope& operator=(const OwnThreadChoiceScope&) = delete;
    bool available() const { return exchange_ != nullptr; }

private:
    int (*exchange_)(int);
    int found_;
};

}  // namespace vd::test

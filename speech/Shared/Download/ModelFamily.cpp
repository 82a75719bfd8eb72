/*
 * Keeps the process-wide register of model families and answers which of a family's files are
 * incomplete. A description enters through ModelFamilies::add, is stored under its repository, and
 * is handed out by reference or pointer from then on. Register access goes through one mutex,
 * which is released before the caller uses the result.
 */
#include "speech/Shared/Download/ModelFamily.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/Download/ModelCache.hpp"

namespace vd::speech {
namespace {

struct FamilyRegistry {
    std::mutex lock;
    std::deque<ModelFamily> families;  // a deque keeps references stable
    // Points into the deque above, so entries there must not be erased or moved. The integer key
    // sorts the families by the numeric value of their repository, which gives all() its order.
    std::map<int, const ModelFamily*> byRepo;
};

FamilyRegistry& familyRegistry() {
    // Allocated and not deleted, so references held by other static objects stay valid while the
    // process shuts down.
    static FamilyRegistry* r = new FamilyRegistry();  // lives for the whole process
    return *r;
}

}  // namespace

ModelNames::NameSet ModelNames::nameSet(std::initializer_list<std::string_view> names) {
    NameSet out;
    for (auto name : names) out.emplace(name);
    return out;
}

// Calling an empty requiredFiles throws std::bad_function_call; add() refuses such a family, but
// one used without registration is not checked.
ModelFamily::NameSet ModelFamily::required(VariantText variant) const { return requiredFiles(variant); }

std::vector<std::string> ModelFamily::incompleteIn(const std::filesystem::path& folder, const NameSet& required,
                                                   bool quietly) const {
    // A family's own rule replaces the cache's rule entirely; the two are not combined.
    if (incompleteFiles) return incompleteFiles(folder, required, quietly);
    return ModelCache::incompleteFiles(folder, required, quietly);
}

std::filesystem::path ModelLocation::defaultRoot() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

ModelLocation ModelLocation::holding(const ModelFamily& family, const std::filesystem::path& repositoryFolder) {
    // The result refers to the family without copying it, so the family must outlive it. For
    // "/m/Models/x" the root is "/m/Models", and folder() then appends the family's own folder
    // name.
    return ModelLocation{family, repositoryFolder.parent_path()};
}

const ModelFamily& ModelFamilies::add(ModelFamily family) {
    if (!family.requiredFiles) throw std::logic_error("Model family " + family.name + " names no required files");
    FamilyRegistry& r = familyRegistry();
    std::lock_guard guard(r.lock);
    const int key = static_cast<int>(family.repo.value());
    if (const auto it = r.byRepo.find(key); it != r.byRepo.end()) {
        throw std::logic_error("Two model families claim " + family.repo.rawValue() + ": " + it->second->name +
                               " and " + family.name);
    }
    r.families.push_back(std::move(family));
    // The pointer is taken from the stored element, not from the parameter, which has been moved
    // from and ends with this call.
    r.byRepo.emplace(key, &r.families.back());
    return r.families.back();
}

const ModelFamily* ModelFamilies::find(Repo repo) {
    FamilyRegistry& r = familyRegistry();
    std::lock_guard guard(r.lock);
    const auto it = r.byRepo.find(static_cast<int>(repo.value()));
    return it == r.byRepo.end() ? nullptr : it->second;
}

const ModelFamily& ModelFamilies::of(Repo repo) {
    if (const ModelFamily* family = find(repo)) return *family;
    throw std::out_of_range("No model family is registered for " + repo.rawValue());
}

std::vector<const ModelFamily*> ModelFamilies::all() {
    FamilyRegistry& r = familyRegistry();
    std::lock_guard guard(r.lock);
    std::vector<const ModelFamily*> out;
    for (const auto& [key, family] : r.byRepo) out.push_back(family);
    return out;
}

}  // namespace vd::speech

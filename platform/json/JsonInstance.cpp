// The one instantiation of nlohmann::json's members; every other unit sees
// them declared so through extern/nlohmann/json.hpp.

#include <nlohmann/json.hpp>

template class nlohmann::basic_json<>;

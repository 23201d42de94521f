#pragma once
// A parsed value with its keys in file order as the same value in a map with
// sorted keys, number kinds kept: the two forms the decoders accept.

#include <cstdint>
#include <string>

#include "platform/jsonlib/json.h"

namespace kolv::fuzz {

inline nlohmann::json ToMap(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = ToMap(it.value());
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(ToMap(item));
    return out;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return v.get<bool>();
    case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: return v.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    default: return nullptr;
  }
}

}  // namespace kolv::fuzz

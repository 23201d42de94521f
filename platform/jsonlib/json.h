#pragma once
// nlohmann-json, with its heavy class templates (the two value types, their
// writers and the parsers of in-memory text) compiled once in this library
// instead of in every unit that reads or writes JSON. Include this header
// rather than <nlohmann/json.hpp>; a unit that includes the library's header
// directly still works, it only compiles the same code again.

#include <nlohmann/json.hpp>
#include <string>

#define KOLV_JSON_INSTANCES(KIND)                                                                                    \
  KIND template class nlohmann::basic_json<>;                                                                        \
  KIND template class nlohmann::basic_json<nlohmann::ordered_map>;                                                   \
  KIND template class nlohmann::detail::serializer<nlohmann::json>;                                                  \
  KIND template class nlohmann::detail::serializer<nlohmann::ordered_json>;                                          \
  KIND template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KIND template class nlohmann::detail::lexer<nlohmann::ordered_json,                                                \
                                              nlohmann::detail::iterator_input_adapter<const char*>>;                \
  KIND template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KIND template class nlohmann::detail::parser<nlohmann::ordered_json,                                               \
                                               nlohmann::detail::iterator_input_adapter<const char*>>;               \
  KIND template class nlohmann::detail::lexer<nlohmann::json,                                                        \
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND template class nlohmann::detail::lexer<nlohmann::ordered_json,                                                \
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND template class nlohmann::detail::parser<nlohmann::json,                                                       \
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND template class nlohmann::detail::parser<nlohmann::ordered_json,                                               \
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

KOLV_JSON_INSTANCES(extern)

namespace platform::jsonlib {

// The deepest nesting of arrays and objects that any reader of JSON text
// accepts (parse.h here, gojson's decoder, the schema library's reader).
inline constexpr int kMaxNesting = 512;

}  // namespace platform::jsonlib

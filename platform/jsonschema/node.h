#pragma once
// The compiled form of a schema: one Node per schema object, linked by plain
// pointers (references may form cycles). Nodes live in the Store's deque, which
// never moves them, and are never changed once their compile succeeded.

#include <re2/re2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include "platform/jsonlib/json.h"
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::jsonschema::detail {

enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

struct Regex {
  std::string source;
  std::shared_ptr<const RE2> re;
};

struct Node;

struct Dependency {
  std::string_view property;               // views into the held document
  std::vector<std::string_view> required;  // list form
  const Node* schema = nullptr;            // schema form
};

struct Node;

// Keyword groups live apart from the node and only when present: most schema
// objects use one or two keywords, and a small node keeps start-up memory,
// and so page faults, down.
struct NumberRules {
  std::optional<nlohmann::json> minimum, exclusive_minimum, maximum, exclusive_maximum, multiple_of;
};

struct StringRules {
  std::optional<std::uint64_t> min_length, max_length;
  std::optional<Regex> pattern;
  std::optional<std::string> format;
};

struct ArrayRules {
  std::optional<std::uint64_t> min_items, max_items;
  bool unique_items = false;
  const Node* contains = nullptr;
  const Node* items = nullptr;          // schema form
  std::vector<const Node*> items_list;  // array form
  bool items_is_list = false;
  const Node* additional_items = nullptr;
};

struct ObjectRules {
  std::vector<std::string_view> required;
  std::optional<std::uint64_t> min_properties, max_properties;
  std::vector<Dependency> dependencies;  // sorted by property
  const Node* property_names = nullptr;
  std::vector<std::pair<std::string_view, const Node*>> properties;  // sorted by name
  std::vector<std::pair<Regex, const Node*>> pattern_properties;
  const Node* additional_properties = nullptr;
};

struct Applicators {
  std::vector<const Node*> all_of, any_of, one_of;
  const Node* not_schema = nullptr;
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;
};

// Nodes carry no location text: start-up compiles hundreds of them, and every
// byte saved is fewer fresh pages touched. Error paths find locations again.
struct Node {
  // A boolean schema, or a schema of only "$ref" (draft 7 ignores its siblings).
  std::optional<bool> boolean;
  std::uint8_t types = 0;  // 0: no "type"
  const Node* ref = nullptr;

  // Values inside the held document, which outlives every node.
  const nlohmann::json* type_value = nullptr;   // a name or an array of names, in the order given
  const nlohmann::json* enum_values = nullptr;  // an array
  const nlohmann::json* const_value = nullptr;

  std::unique_ptr<NumberRules> number;
  std::unique_ptr<StringRules> string;
  std::unique_ptr<ArrayRules> array;
  std::unique_ptr<ObjectRules> object;
  std::unique_ptr<Applicators> applicators;
};

struct Document {
  std::string uri;
  nlohmann::json root;
  // Base URI of each location whose "$id" changes it, by JSON pointer.
  std::unordered_map<std::string, std::string> bases;
};

struct Location {
  std::size_t document = 0;
  std::string pointer;  // escaped JSON pointer, "" for the document root
};

// Lets URI tables be searched with a view, without building a string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Store {
  std::deque<Document> documents;
  // Fragment-free URIs ("http://x/y.json") and location-independent names
  // ("http://x/y.json#foo") to locations.
  std::unordered_map<std::string, Location, StringHash, std::equal_to<>> ids;
  std::deque<Node> nodes;
  // Compiled nodes by the schema value they were made from (documents never
  // change once held, so a value's address names its location).
  std::unordered_map<const nlohmann::json*, Node*> compiled;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> regexes;
};

}  // namespace platform::jsonschema::detail

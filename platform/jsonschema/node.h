#pragma once
// The compiled form of a schema: one Node per schema object, linked by plain
// pointers (references may form cycles). Nodes live in the Store's deque, which
// never moves them, and are never changed once their compile succeeded.

#include <re2/re2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

struct Dependency {
  std::string property;
  std::vector<std::string> required;  // list form
  const struct Node* schema = nullptr;  // schema form
};

struct Node {
  std::string location;  // absolute URI with a JSON pointer fragment

  // A boolean schema, or a schema of only "$ref" (draft 7 ignores its siblings).
  std::optional<bool> boolean;
  const Node* ref = nullptr;

  std::uint8_t types = 0;  // 0: no "type"
  std::vector<std::string> type_names;
  std::optional<std::vector<nlohmann::json>> enum_values;
  std::optional<nlohmann::json> const_value;

  std::optional<nlohmann::json> minimum, exclusive_minimum, maximum, exclusive_maximum, multiple_of;

  std::optional<std::uint64_t> min_length, max_length;
  std::optional<Regex> pattern;
  std::optional<std::string> format;

  std::optional<std::uint64_t> min_items, max_items;
  bool unique_items = false;
  const Node* contains = nullptr;
  const Node* items = nullptr;          // schema form
  std::vector<const Node*> items_list;  // array form
  bool items_is_list = false;
  const Node* additional_items = nullptr;

  std::vector<std::string> required;
  std::optional<std::uint64_t> min_properties, max_properties;
  std::vector<Dependency> dependencies;  // sorted by property
  const Node* property_names = nullptr;
  std::vector<std::pair<std::string, const Node*>> properties;  // sorted by name
  std::vector<std::pair<Regex, const Node*>> pattern_properties;
  const Node* additional_properties = nullptr;

  std::vector<const Node*> all_of, any_of, one_of;
  const Node* not_schema = nullptr;
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;

  // Whether any keyword of these groups is present, so validation skips the
  // rest quickly.
  bool has_number = false, has_string = false, has_array = false, has_object = false;
  bool has_applicators = false;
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

struct Store {
  std::deque<Document> documents;
  // Fragment-free URIs ("http://x/y.json") and location-independent names
  // ("http://x/y.json#foo") to locations.
  std::unordered_map<std::string, Location> ids;
  std::deque<Node> nodes;
  // Compiled nodes by document index and pointer.
  std::unordered_map<std::string, Node*> compiled;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> regexes;
};

}  // namespace platform::jsonschema::detail

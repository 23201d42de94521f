// Holding documents and compiling them into nodes.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/jsonschema/jsonschema.h"
#include "platform/jsonschema/node.h"
#include "platform/jsonschema/uri.h"

namespace platform::jsonschema {

using nlohmann::json;
using detail::Document;
using detail::Location;
using detail::Node;
using detail::Store;

namespace {

std::string Quote(std::string_view s) { return json(std::string(s)).dump(); }

std::string EscapeToken(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeToken(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

// The value at an escaped JSON pointer, or null when there is none.
const json* Navigate(const json& root, std::string_view pointer) {
  const json* cur = &root;
  if (pointer.empty()) return cur;
  if (pointer[0] != '/') return nullptr;
  pointer.remove_prefix(1);
  while (true) {
    size_t slash = pointer.find('/');
    std::string token = UnescapeToken(pointer.substr(0, slash));
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return nullptr;
      size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<size_t>(c - '0');
      }
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    pointer.remove_prefix(slash + 1);
  }
}

// Calls fn(child, pointer suffix) for every sub-schema position of a schema
// object, as draft 7 defines them.
template <class Fn>
void ForEachSubschema(const json& schema, Fn&& fn) {
  static const char* const kSingle[] = {"additionalItems", "additionalProperties", "contains", "propertyNames",
                                        "not", "if", "then", "else"};
  static const char* const kList[] = {"allOf", "anyOf", "oneOf"};
  static const char* const kMap[] = {"properties", "patternProperties", "definitions", "dependencies"};
  auto is_schema = [](const json& v) { return v.is_object() || v.is_boolean(); };
  for (const char* k : kSingle) {
    auto it = schema.find(k);
    if (it != schema.end() && is_schema(*it)) fn(*it, "/" + std::string(k));
  }
  if (auto it = schema.find("items"); it != schema.end()) {
    if (is_schema(*it)) {
      fn(*it, "/items");
    } else if (it->is_array()) {
      for (size_t i = 0; i < it->size(); ++i) fn((*it)[i], "/items/" + std::to_string(i));
    }
  }
  for (const char* k : kList) {
    auto it = schema.find(k);
    if (it == schema.end() || !it->is_array()) continue;
    for (size_t i = 0; i < it->size(); ++i) fn((*it)[i], "/" + std::string(k) + "/" + std::to_string(i));
  }
  for (const char* k : kMap) {
    auto it = schema.find(k);
    if (it == schema.end() || !it->is_object()) continue;
    for (auto m = it->begin(); m != it->end(); ++m) {
      if (is_schema(m.value())) fn(m.value(), "/" + std::string(k) + "/" + EscapeToken(m.key()));
    }
  }
}

struct Pending {
  std::vector<std::pair<std::string, Location>> ids;
  std::unordered_map<std::string, std::string> bases;
};

// Finds every "$id" of a document before anything refers into it.
void Scan(const json& schema, size_t doc, const std::string& pointer, std::string base, Pending& out) {
  if (!schema.is_object()) return;
  if (schema.contains("$ref")) return;  // draft 7: siblings of "$ref" are ignored
  if (auto id = schema.find("$id"); id != schema.end() && id->is_string()) {
    const std::string& text = id->get_ref<const std::string&>();
    if (text.starts_with("#")) {
      if (text.size() > 1 && text[1] != '/') {
        out.ids.emplace_back(std::string(detail::StripFragment(base)) + text, Location{doc, pointer});
      }
    } else {
      std::string resolved = detail::ResolveURI(base, text);
      std::string_view fragment = detail::FragmentOf(resolved);
      base = std::string(detail::StripFragment(resolved));
      out.ids.emplace_back(base, Location{doc, pointer});
      out.bases[pointer] = base;
      if (!fragment.empty() && fragment[0] != '/') {
        out.ids.emplace_back(base + "#" + std::string(fragment), Location{doc, pointer});
      }
    }
  }
  ForEachSubschema(schema, [&](const json& child, const std::string& suffix) {
    Scan(child, doc, pointer + suffix, base, out);
  });
}

bool IsNonNegativeInteger(const json& v) {
  if (v.is_number_unsigned()) return true;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && std::trunc(d) == d && d < 1.8e19;
  }
  return false;
}

std::uint64_t AsCount(const json& v) {
  if (v.is_number_float()) return static_cast<std::uint64_t>(v.get<double>());
  return v.get<std::uint64_t>();
}

std::uint8_t TypeBitOf(std::string_view name) {
  if (name == "null") return detail::kNull;
  if (name == "boolean") return detail::kBoolean;
  if (name == "object") return detail::kObject;
  if (name == "array") return detail::kArray;
  if (name == "number") return detail::kNumber;
  if (name == "string") return detail::kString;
  if (name == "integer") return detail::kInteger;
  return 0;
}

struct Located {
  Location location;
  const json* value = nullptr;
  std::string base;
};

class Compiler {
 public:
  explicit Compiler(Store& store) : store_(store), nodes_before_(store.nodes.size()) {}

  Result<Located> Locate(std::string_view uri) const {
    std::string_view absolute = detail::StripFragment(uri);
    std::string fragment = detail::PercentDecode(detail::FragmentOf(uri));
    auto it = store_.ids.find(std::string(absolute));
    if (it == store_.ids.end()) {
      return Fail("document " + Quote(absolute) + " is not loaded");
    }
    Location loc = it->second;
    if (!fragment.empty() && fragment[0] != '/') {
      auto named = store_.ids.find(std::string(absolute) + "#" + fragment);
      if (named == store_.ids.end()) {
        return Fail("no schema named " + Quote("#" + fragment) + " in " + Quote(absolute));
      }
      loc = named->second;
    } else {
      loc.pointer += fragment;
    }
    const Document& doc = store_.documents[loc.document];
    const json* value = Navigate(doc.root, loc.pointer);
    if (value == nullptr) {
      return Fail("no schema at " + Quote("#" + fragment) + " in " + Quote(absolute));
    }
    return Located{loc, value, BaseAt(doc, loc.pointer)};
  }

  Result<Node*> At(size_t doc_index, const std::string& pointer, const json& value, std::string base) {
    std::string key = std::to_string(doc_index) + "#" + pointer;
    if (auto it = store_.compiled.find(key); it != store_.compiled.end()) return it->second;
    Node& n = store_.nodes.emplace_back();
    store_.compiled.emplace(key, &n);
    created_.push_back(std::move(key));
    n.location = store_.documents[doc_index].uri + "#" + pointer;

    if (value.is_boolean()) {
      n.boolean = value.get<bool>();
      return &n;
    }
    if (!value.is_object()) return Invalid(n, "a schema must be an object or a boolean");

    if (auto ref = value.find("$ref"); ref != value.end()) {
      if (!ref->is_string()) return Invalid(n, "\"$ref\" must be a string");
      std::string target = detail::ResolveURI(base, ref->get_ref<const std::string&>());
      auto located = Locate(target);
      if (!located) {
        return Fail("unable to resolve reference " + Quote(ref->get_ref<const std::string&>()) + " at " +
                    n.location + ": " + located.error().Text());
      }
      auto node = At(located->location.document, located->location.pointer, *located->value, located->base);
      if (!node) return std::unexpected(node.error());
      n.ref = *node;
      return &n;
    }

    if (auto id = value.find("$id"); id != value.end()) {
      if (!id->is_string()) return Invalid(n, "\"$id\" must be a string");
      const std::string& text = id->get_ref<const std::string&>();
      if (!text.starts_with("#")) base = std::string(detail::StripFragment(detail::ResolveURI(base, text)));
    }

    Scope scope{this, doc_index, pointer, base, n};
    auto status = Keywords(scope, value);
    if (!status) return std::unexpected(status.error());
    return &n;
  }

  // Refuses references that only lead to more references in a circle, which
  // would never reach a keyword.
  Status CheckCycles() const {
    for (size_t i = nodes_before_; i < store_.nodes.size(); ++i) {
      const Node* start = &store_.nodes[i];
      const Node* slow = start;
      const Node* fast = start;
      while (fast != nullptr && fast->ref != nullptr && fast->ref->ref != nullptr) {
        slow = slow->ref;
        fast = fast->ref->ref;
        if (slow == fast) return Fail("reference cycle at " + start->location);
      }
    }
    return {};
  }

  void Rollback() {
    for (const std::string& key : created_) store_.compiled.erase(key);
    while (store_.nodes.size() > nodes_before_) store_.nodes.pop_back();
  }

 private:
  struct Scope {
    Compiler* compiler;
    size_t doc;
    const std::string& pointer;
    const std::string& base;
    Node& node;

    Result<const Node*> Child(const json& v, std::string_view keyword) const {
      auto r = compiler->At(doc, pointer + "/" + EscapeToken(keyword), v, base);
      if (!r) return std::unexpected(r.error());
      return *r;
    }
    Result<const Node*> Child(const json& v, std::string_view keyword, std::string_view token) const {
      auto r = compiler->At(doc, pointer + "/" + EscapeToken(keyword) + "/" + EscapeToken(token), v, base);
      if (!r) return std::unexpected(r.error());
      return *r;
    }
  };

  static std::unexpected<Error> Invalid(const Node& n, std::string_view what) {
    return Fail("invalid schema at " + n.location + ": " + std::string(what));
  }

  // The base URI in force around a location: that of its nearest enclosing
  // "$id"; its own "$id" is applied when it is compiled.
  static std::string BaseAt(const Document& doc, const std::string& pointer) {
    std::string base = doc.uri;
    if (doc.bases.empty() || pointer.empty()) return base;
    for (size_t i = 0; i < pointer.size(); ++i) {
      if (pointer[i] == '/') {
        auto it = doc.bases.find(pointer.substr(0, i));
        if (it != doc.bases.end()) base = it->second;
      }
    }
    return base;
  }

  Result<detail::Regex> CompileRegex(const Node& n, const std::string& source) {
    auto it = store_.regexes.find(source);
    if (it == store_.regexes.end()) {
      RE2::Options options;
      options.set_log_errors(false);
      auto re = std::make_shared<const RE2>(source, options);
      if (!re->ok()) {
        return Invalid(n, "pattern " + Quote(source) + " does not compile: " + re->error());
      }
      it = store_.regexes.emplace(source, std::move(re)).first;
    }
    return detail::Regex{source, it->second};
  }

  Status Keywords(const Scope& s, const json& v) {
    Node& n = s.node;
    auto find = [&](const char* k) -> const json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    auto number = [&](const char* k, std::optional<json>& out) -> Status {
      if (const json* x = find(k)) {
        if (!x->is_number()) return Invalid(n, "\"" + std::string(k) + "\" must be a number");
        out = *x;
      }
      return {};
    };
    auto count = [&](const char* k, std::optional<std::uint64_t>& out) -> Status {
      if (const json* x = find(k)) {
        if (!IsNonNegativeInteger(*x)) return Invalid(n, "\"" + std::string(k) + "\" must be a non-negative integer");
        out = AsCount(*x);
      }
      return {};
    };
    auto single = [&](const char* k, const Node*& out) -> Status {
      if (const json* x = find(k)) {
        auto c = s.Child(*x, k);
        if (!c) return std::unexpected(c.error());
        out = *c;
      }
      return {};
    };
    auto list = [&](const char* k, std::vector<const Node*>& out) -> Status {
      if (const json* x = find(k)) {
        if (!x->is_array() || x->empty()) return Invalid(n, "\"" + std::string(k) + "\" must be a non-empty array");
        for (size_t i = 0; i < x->size(); ++i) {
          auto c = s.Child((*x)[i], k, std::to_string(i));
          if (!c) return std::unexpected(c.error());
          out.push_back(*c);
        }
      }
      return {};
    };
    auto names = [&](const json& x, const char* k, std::vector<std::string>& out) -> Status {
      if (!x.is_array()) return Invalid(n, "\"" + std::string(k) + "\" must be an array of strings");
      for (const json& e : x) {
        if (!e.is_string()) return Invalid(n, "\"" + std::string(k) + "\" must be an array of strings");
        out.push_back(e.get<std::string>());
      }
      return {};
    };
#define KOLV_TRY(expr)                                  \
  do {                                                  \
    auto kolv_status = (expr);                          \
    if (!kolv_status) return std::unexpected(kolv_status.error()); \
  } while (0)

    if (const json* t = find("type")) {
      auto add = [&](const json& name) -> Status {
        std::uint8_t bit = name.is_string() ? TypeBitOf(name.get_ref<const std::string&>()) : 0;
        if (bit == 0) return Invalid(n, "unknown type " + name.dump());
        n.types |= bit;
        n.type_names.push_back(name.get<std::string>());
        return {};
      };
      if (t->is_array()) {
        for (const json& name : *t) KOLV_TRY(add(name));
      } else {
        KOLV_TRY(add(*t));
      }
      if (n.types == 0) return Invalid(n, "\"type\" must name at least one type");
    }
    if (const json* e = find("enum")) {
      if (!e->is_array()) return Invalid(n, "\"enum\" must be an array");
      n.enum_values.emplace(e->begin(), e->end());
    }
    if (const json* c = find("const")) n.const_value = *c;

    KOLV_TRY(number("minimum", n.minimum));
    KOLV_TRY(number("exclusiveMinimum", n.exclusive_minimum));
    KOLV_TRY(number("maximum", n.maximum));
    KOLV_TRY(number("exclusiveMaximum", n.exclusive_maximum));
    KOLV_TRY(number("multipleOf", n.multiple_of));
    if (n.multiple_of && !(n.multiple_of->get<double>() > 0)) {
      return Invalid(n, "\"multipleOf\" must be greater than 0");
    }
    n.has_number = n.minimum || n.exclusive_minimum || n.maximum || n.exclusive_maximum || n.multiple_of;

    KOLV_TRY(count("minLength", n.min_length));
    KOLV_TRY(count("maxLength", n.max_length));
    if (const json* p = find("pattern")) {
      if (!p->is_string()) return Invalid(n, "\"pattern\" must be a string");
      auto re = CompileRegex(n, p->get<std::string>());
      if (!re) return std::unexpected(re.error());
      n.pattern = std::move(*re);
    }
    if (const json* f = find("format")) {
      if (!f->is_string()) return Invalid(n, "\"format\" must be a string");
      n.format = f->get<std::string>();
    }
    n.has_string = n.min_length || n.max_length || n.pattern || n.format;

    KOLV_TRY(count("minItems", n.min_items));
    KOLV_TRY(count("maxItems", n.max_items));
    if (const json* u = find("uniqueItems")) {
      if (!u->is_boolean()) return Invalid(n, "\"uniqueItems\" must be a boolean");
      n.unique_items = u->get<bool>();
    }
    KOLV_TRY(single("contains", n.contains));
    if (const json* items = find("items")) {
      if (items->is_array()) {
        n.items_is_list = true;
        for (size_t i = 0; i < items->size(); ++i) {
          auto c = s.Child((*items)[i], "items", std::to_string(i));
          if (!c) return std::unexpected(c.error());
          n.items_list.push_back(*c);
        }
      } else {
        KOLV_TRY(single("items", n.items));
      }
    }
    // draft 7: additionalItems only counts beside the array form of items.
    if (n.items_is_list) KOLV_TRY(single("additionalItems", n.additional_items));
    n.has_array = n.min_items || n.max_items || n.unique_items || n.contains || n.items || n.items_is_list;

    if (const json* r = find("required")) KOLV_TRY(names(*r, "required", n.required));
    KOLV_TRY(count("minProperties", n.min_properties));
    KOLV_TRY(count("maxProperties", n.max_properties));
    if (const json* d = find("dependencies")) {
      if (!d->is_object()) return Invalid(n, "\"dependencies\" must be an object");
      for (auto it = d->begin(); it != d->end(); ++it) {
        detail::Dependency dep;
        dep.property = it.key();
        if (it.value().is_array()) {
          KOLV_TRY(names(it.value(), "dependencies", dep.required));
        } else {
          auto c = s.Child(it.value(), "dependencies", it.key());
          if (!c) return std::unexpected(c.error());
          dep.schema = *c;
        }
        n.dependencies.push_back(std::move(dep));
      }
    }
    KOLV_TRY(single("propertyNames", n.property_names));
    if (const json* p = find("properties")) {
      if (!p->is_object()) return Invalid(n, "\"properties\" must be an object");
      for (auto it = p->begin(); it != p->end(); ++it) {
        auto c = s.Child(it.value(), "properties", it.key());
        if (!c) return std::unexpected(c.error());
        n.properties.emplace_back(it.key(), *c);
      }
    }
    if (const json* p = find("patternProperties")) {
      if (!p->is_object()) return Invalid(n, "\"patternProperties\" must be an object");
      for (auto it = p->begin(); it != p->end(); ++it) {
        auto re = CompileRegex(n, it.key());
        if (!re) return std::unexpected(re.error());
        auto c = s.Child(it.value(), "patternProperties", it.key());
        if (!c) return std::unexpected(c.error());
        n.pattern_properties.emplace_back(std::move(*re), *c);
      }
    }
    KOLV_TRY(single("additionalProperties", n.additional_properties));
    n.has_object = !n.required.empty() || n.min_properties || n.max_properties || !n.dependencies.empty() ||
                   n.property_names || !n.properties.empty() || !n.pattern_properties.empty() ||
                   n.additional_properties;

    KOLV_TRY(list("allOf", n.all_of));
    KOLV_TRY(list("anyOf", n.any_of));
    KOLV_TRY(list("oneOf", n.one_of));
    KOLV_TRY(single("not", n.not_schema));
    KOLV_TRY(single("if", n.if_schema));
    if (n.if_schema) {
      KOLV_TRY(single("then", n.then_schema));
      KOLV_TRY(single("else", n.else_schema));
    }
    n.has_applicators = !n.all_of.empty() || !n.any_of.empty() || !n.one_of.empty() || n.not_schema || n.if_schema;

    // Unused definitions still compile, so a broken one is found at once.
    if (const json* defs = find("definitions")) {
      if (!defs->is_object()) return Invalid(n, "\"definitions\" must be an object");
      for (auto it = defs->begin(); it != defs->end(); ++it) {
        auto c = s.Child(it.value(), "definitions", it.key());
        if (!c) return std::unexpected(c.error());
      }
    }
#undef KOLV_TRY
    return {};
  }

  Store& store_;
  size_t nodes_before_;
  std::vector<std::string> created_;
};

}  // namespace

Loader::Loader() : store_(std::make_shared<Store>()) {}
Loader::~Loader() = default;
Loader::Loader(Loader&&) noexcept = default;
Loader& Loader::operator=(Loader&&) noexcept = default;

Status Loader::Add(std::string_view uri_text, json document) {
  if (detail::HasFragment(uri_text) && !detail::FragmentOf(uri_text).empty()) {
    return Fail("cannot load a schema document under " + Quote(uri_text) + ": the URI has a fragment");
  }
  std::string uri(detail::StripFragment(uri_text));
  size_t index = store_->documents.size();
  Pending pending;
  pending.ids.emplace_back(uri, Location{index, ""});
  Scan(document, index, "", uri, pending);

  std::unordered_set<std::string> seen;
  for (const auto& [id, loc] : pending.ids) {
    bool root_alias = loc.pointer.empty() && id == uri;
    if (store_->ids.contains(id) || (!seen.insert(id).second && !root_alias)) {
      return Fail("cannot load a schema document under " + Quote(uri) + ": " + Quote(id) + " is already loaded");
    }
  }
  Document& doc = store_->documents.emplace_back();
  doc.uri = uri;
  doc.root = std::move(document);
  doc.bases = std::move(pending.bases);
  for (auto& [id, loc] : pending.ids) store_->ids.emplace(std::move(id), std::move(loc));
  return {};
}

Status Loader::Add(json document) {
  const json* id = nullptr;
  if (document.is_object()) {
    if (auto it = document.find("$id"); it != document.end() && it->is_string()) id = &*it;
  }
  if (id == nullptr) return Fail("cannot load a schema document without a \"$id\"");
  std::string uri(detail::StripFragment(id->get_ref<const std::string&>()));
  if (!detail::HasScheme(uri)) {
    return Fail("cannot load a schema document under " + Quote(uri) + ": its \"$id\" is not an absolute URI");
  }
  return Add(uri, std::move(document));
}

namespace {
Result<json> ParseDocument(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return Fail(std::string("not valid JSON: ") + e.what());
  }
}
}  // namespace

Status Loader::AddText(std::string_view uri, std::string_view text) {
  auto doc = ParseDocument(text);
  if (!doc) return Fail("cannot load a schema document under " + Quote(uri) + ": " + doc.error().Text());
  return Add(uri, std::move(*doc));
}

Status Loader::AddText(std::string_view text) {
  auto doc = ParseDocument(text);
  if (!doc) return Fail("cannot load a schema document: " + doc.error().Text());
  return Add(std::move(*doc));
}

bool Loader::Has(std::string_view uri) const { return store_->ids.contains(std::string(detail::StripFragment(uri))); }

Result<Schema> Loader::Compile(std::string_view uri) {
  Compiler compiler(*store_);
  auto located = compiler.Locate(uri);
  if (!located) return Fail("cannot compile schema " + Quote(uri) + ": " + located.error().Text());
  auto node = compiler.At(located->location.document, located->location.pointer, *located->value, located->base);
  Status cycles = node ? compiler.CheckCycles() : Status();
  if (!node || !cycles) {
    compiler.Rollback();
    return Fail("cannot compile schema " + Quote(uri) + ": " + (node ? cycles.error() : node.error()).Text());
  }
  Schema schema;
  schema.store_ = store_;
  schema.root_ = *node;
  schema.uri_ = std::string(uri);
  return schema;
}

}  // namespace platform::jsonschema

// Holding documents and compiling them into nodes.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/jsonschema/jsonschema.h"
#include "platform/jsonschema/node.h"
#include "platform/jsonschema/parse.h"
#include "platform/jsonschema/uri.h"

namespace platform::jsonschema {

using detail::Document;
using detail::Location;
using detail::Node;
using detail::Store;
using nlohmann::json;

namespace {

// Renders the text as a JSON string literal, with quotes and escapes, so names and URIs in error
// messages stay unambiguous.
std::string Quote(std::string_view s) { return json(std::string(s)).dump(); }

// Reverses JSON pointer escaping of one token: "~0" becomes "~" and "~1" becomes "/". The scan
// runs left to right and skips the escaped character, so "~01" gives "~1", not "/". A "~" followed
// by anything else is copied unchanged.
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
  // An empty pointer names the whole document.
  if (pointer.empty()) return cur;
  // Any non-empty pointer must begin with "/". Otherwise it names nothing.
  if (pointer[0] != '/') return nullptr;
  pointer.remove_prefix(1);
  while (true) {
    size_t slash = pointer.find('/');
    // When no further slash exists, substr takes the rest, so the last token is handled by the
    // same code.
    std::string token = UnescapeToken(pointer.substr(0, slash));
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Array tokens must be plain decimal digits with no leading zero, so "0" is accepted and
      // "01", "-" and "" are refused. The 18-digit cap keeps the accumulated index below 10^18.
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
    // Once the last token has been consumed, the value reached is the answer. A trailing "/"
    // yields one more, empty, token, which is looked up as the key "".
    if (slash == std::string_view::npos) return cur;
    pointer.remove_prefix(slash + 1);
  }
}

// Each keyword's value indexes both kKeywordNames and Fields::at, so the two lists must stay in
// the same order. kNone (0) marks a key that is no keyword, and kKeywordCount sizes the arrays.
enum Keyword : std::uint8_t {
  kNone,
  kRef,
  kId,
  kType,
  kEnum,
  kConst,
  kMinimum,
  kExclusiveMinimum,
  kMaximum,
  kExclusiveMaximum,
  kMultipleOf,
  kMinLength,
  kMaxLength,
  kPattern,
  kFormat,
  kMinItems,
  kMaxItems,
  kUniqueItems,
  kContains,
  kItems,
  kAdditionalItems,
  kRequired,
  kMinProperties,
  kMaxProperties,
  kDependencies,
  kPropertyNames,
  kProperties,
  kPatternProperties,
  kAdditionalProperties,
  kAllOf,
  kAnyOf,
  kOneOf,
  kNot,
  kIf,
  kThen,
  kElse,
  kDefinitions,
  kKeywordCount,
};

// Entry 0 belongs to kNone and is never matched, because the length table skips it.
constexpr std::string_view kKeywordNames[kKeywordCount] = {
    "",
    "$ref",
    "$id",
    "type",
    "enum",
    "const",
    "minimum",
    "exclusiveMinimum",
    "maximum",
    "exclusiveMaximum",
    "multipleOf",
    "minLength",
    "maxLength",
    "pattern",
    "format",
    "minItems",
    "maxItems",
    "uniqueItems",
    "contains",
    "items",
    "additionalItems",
    "required",
    "minProperties",
    "maxProperties",
    "dependencies",
    "propertyNames",
    "properties",
    "patternProperties",
    "additionalProperties",
    "allOf",
    "anyOf",
    "oneOf",
    "not",
    "if",
    "then",
    "else",
    "definitions",
};

// Names grouped by length, looked through rather than hashed: cheaper per
// key, and nothing allocated at start-up.
constexpr size_t kLongestKeyword = 20;  // "additionalProperties"

// order lists every keyword sorted by name length. start[len] is the index in order of the first
// keyword with that length, and start[len + 1] ends that run, so a run can be empty.
struct KeywordsByLength {
  std::uint8_t start[kLongestKeyword + 2] = {};
  Keyword order[kKeywordCount] = {};
};

// Built at compile time in one sweep over lengths 0 to 20. For each length, it appends every
// keyword of that length in enum order. The final start entry closes the last run.
constexpr KeywordsByLength MakeKeywordsByLength() {
  KeywordsByLength t;
  std::uint8_t next = 0;
  for (size_t len = 0; len <= kLongestKeyword; ++len) {
    t.start[len] = next;
    for (int k = 1; k < kKeywordCount; ++k)
      if (kKeywordNames[k].size() == len) t.order[next++] = static_cast<Keyword>(k);
  }
  t.start[kLongestKeyword + 1] = next;
  return t;
}

constexpr KeywordsByLength kKeywordsByLength = MakeKeywordsByLength();
// A name longer than 20 characters would never be placed, so the total would fall short of the 36
// real keywords.
static_assert(kKeywordsByLength.start[kLongestKeyword + 1] == kKeywordCount - 1, "a keyword is longer than expected");

// Compares the key only against names of the same length. For "not", the run of length 3 holds
// "$id" and then "not", so it takes two comparisons.
Keyword Classify(std::string_view key) {
  // This check also keeps start[key.size() + 1] inside the 22-entry array.
  if (key.size() > kLongestKeyword) return kNone;
  for (std::uint8_t i = kKeywordsByLength.start[key.size()]; i < kKeywordsByLength.start[key.size() + 1]; ++i) {
    const Keyword k = kKeywordsByLength.order[i];
    if (kKeywordNames[k] == key) return k;
  }
  return kNone;
}

// The keyword values of one schema object, found in one pass over it.
struct Fields {
  // Borrowed pointers into the schema object, one per keyword, null when the keyword is absent.
  // They stay valid only while that JSON value lives unchanged.
  const json* at[kKeywordCount] = {};

  // Callers build it only from objects. it.key() applies to object iterators.
  explicit Fields(const json& schema) {
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      Keyword k = Classify(it.key());
      if (k != kNone) at[k] = &it.value();
    }
  }
  const json* operator[](Keyword k) const { return at[k]; }
  // True when at least one listed keyword is present. Keywords uses it to decide whether to
  // allocate a rule group at all.
  bool Any(std::initializer_list<Keyword> keywords) const {
    for (Keyword k : keywords)
      if (at[k] != nullptr) return true;
    return false;
  }
};

// Appends "/" and then the token in escaped form: "~" becomes "~0" and "/" becomes "~1". For
// example, "a/b" appends "/a~1b". Tokens with neither character take the unchanged fast path.
void AppendToken(std::string& pointer, std::string_view token) {
  pointer += '/';
  // A plain loop: find_first_of calls memchr once per character.
  if (std::none_of(token.begin(), token.end(), [](char c) { return c == '~' || c == '/'; })) {
    pointer += token;
    return;
  }
  for (char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

// Appends tokens to a pointer and takes them off again when it goes.
class PointerMark {
 public:
  // Records the pointer's length before appending, so the destructor can cut back to exactly this
  // point.
  PointerMark(std::string& pointer, std::string_view token) : pointer_(pointer), size_(pointer.size()) {
    AppendToken(pointer, token);
  }
  // Two tokens under one mark, e.g. "items" and "0" give "/items/0". Both are removed together.
  PointerMark(std::string& pointer, std::string_view token, std::string_view second)
      : pointer_(pointer), size_(pointer.size()) {
    AppendToken(pointer, token);
    AppendToken(pointer, second);
  }
  // Restores the pointer on every exit from the enclosing scope, early error returns included. The
  // referenced string must outlive the mark.
  ~PointerMark() {
    if (!keep_) pointer_.resize(size_);
  }
  // Used once a search has succeeded, so the path found stays in the pointer.
  void Keep() { keep_ = true; }

 private:
  std::string& pointer_;
  size_t size_;
  bool keep_ = false;
};

// Fills `pointer` with the escaped JSON pointer of target inside value.
bool PointerTo(const json& value, const json* target, std::string& pointer) {
  // Matches by address, not by equal content, in a depth-first search. On success the pointer
  // holds the path. On failure every mark has restored it. The cost grows with the size of the
  // document.
  if (&value == target) return true;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      PointerMark mark(pointer, it.key());
      if (PointerTo(it.value(), target, pointer)) {
        mark.Keep();
        return true;
      }
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      PointerMark mark(pointer, std::to_string(i));
      if (PointerTo(value[i], target, pointer)) {
        mark.Keep();
        return true;
      }
    }
  }
  return false;
}

// A draft 7 schema is an object or a boolean, and anything else cannot hold subschemas.
bool IsSchemaValue(const json& v) { return v.is_object() || v.is_boolean(); }

// What Scan gathers before anything is committed. ids pairs each URI key with where it points, and
// bases maps the pointer of each object whose "$id" changes the base to that new base. Nothing
// reaches the store until all ids are checked.
struct Pending {
  std::vector<std::pair<std::string, Location>> ids;
  std::unordered_map<std::string, std::string> bases;
};

// Finds every "$id" of a document before anything refers into it.
void Scan(const json& schema, size_t doc, std::string& pointer, const std::string& outer_base, Pending& out) {
  // Only objects can carry "$id" or subschemas.
  if (!schema.is_object()) return;
  Fields f(schema);
  if (f[kRef] != nullptr) return;  // draft 7: siblings of "$ref" are ignored
  // Values under enum, const and other non-schema keywords are never visited, so an "$id" inside
  // them is not registered.
  std::string changed_base;  // only copied where an "$id" changes it
  const std::string* base_in_force = &outer_base;
  if (const json* id = f[kId]; id != nullptr && id->is_string()) {
    const std::string& base = outer_base;
    const std::string& text = id->get_ref<const std::string&>();
    // A plain-name "$id" such as "#a" is registered under the current base without its fragment,
    // plus "#a", and leaves the base unchanged. "#" alone and "#/..." register nothing.
    if (text.starts_with("#")) {
      if (text.size() > 1 && text[1] != '/') {
        out.ids.emplace_back(std::string(detail::StripFragment(base)) + text, Location{doc, pointer});
      }
    } else {
      std::string resolved = detail::ResolveURI(base, text);
      std::string_view fragment = detail::FragmentOf(resolved);
      changed_base = std::string(detail::StripFragment(resolved));
      base_in_force = &changed_base;
      out.ids.emplace_back(changed_base, Location{doc, pointer});
      out.bases[pointer] = changed_base;
      if (!fragment.empty() && fragment[0] != '/') {
        out.ids.emplace_back(changed_base + "#" + std::string(fragment), Location{doc, pointer});
      }
    }
  }
  const std::string& base = *base_in_force;
  // Keywords whose value is one subschema. "items" may instead be an array of subschemas, each
  // scanned with its index in the pointer.
  for (Keyword k :
       {kAdditionalItems, kAdditionalProperties, kContains, kPropertyNames, kNot, kIf, kThen, kElse, kItems}) {
    if (f[k] == nullptr) continue;
    if (IsSchemaValue(*f[k])) {
      PointerMark mark(pointer, kKeywordNames[k]);
      Scan(*f[k], doc, pointer, base, out);
    } else if (k == kItems && f[k]->is_array()) {
      for (size_t i = 0; i < f[k]->size(); ++i) {
        PointerMark mark(pointer, kKeywordNames[k], std::to_string(i));
        Scan((*f[k])[i], doc, pointer, base, out);
      }
    }
  }
  // Each element is scanned as it stands. Scan returns at once on any element that is not an
  // object.
  for (Keyword k : {kAllOf, kAnyOf, kOneOf}) {
    if (f[k] == nullptr || !f[k]->is_array()) continue;
    for (size_t i = 0; i < f[k]->size(); ++i) {
      PointerMark mark(pointer, kKeywordNames[k], std::to_string(i));
      Scan((*f[k])[i], doc, pointer, base, out);
    }
  }
  // Maps from names to subschemas. Values that are not schemas, such as the array form of a
  // dependency, hold no ids and are skipped.
  for (Keyword k : {kProperties, kPatternProperties, kDefinitions, kDependencies}) {
    if (f[k] == nullptr || !f[k]->is_object()) continue;
    for (auto m = f[k]->begin(); m != f[k]->end(); ++m) {
      if (!IsSchemaValue(m.value())) continue;
      PointerMark mark(pointer, kKeywordNames[k], m.key());
      Scan(m.value(), doc, pointer, base, out);
    }
  }
}

// Accepts unsigned integers, non-negative signed ones, and floats with an integral value such as
// 3.0, so 2.5 and -1 are refused. The 1.8e19 bound keeps the later float-to-uint64 cast in range.
bool IsNonNegativeInteger(const json& v) {
  if (v.is_number_unsigned()) return true;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && std::trunc(d) == d && d < 1.8e19;
  }
  return false;
}

// Only called after IsNonNegativeInteger has passed, so a float here is already integral and the
// cast loses nothing.
std::uint64_t AsCount(const json& v) {
  if (v.is_number_float()) return static_cast<std::uint64_t>(v.get<double>());
  return v.get<std::uint64_t>();
}

// Zero means an unknown name. The caller turns that into an error, so any valid type adds a
// non-zero bit.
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

// What Locate finds: the document and pointer, the JSON value there, and the base URI in force
// around it. That base does not yet include the value's own "$id".
struct Located {
  Location location;
  const json* value = nullptr;
  std::string base;
};

// Evaluates the expression once. On error, it returns its error from the enclosing function, for
// both Status and Result values. It is undefined again after Compiler.
#define KOLV_TRY(expr)                                             \
  do {                                                             \
    auto kolv_status = (expr);                                     \
    if (!kolv_status) return std::unexpected(kolv_status.error()); \
  } while (0)

// Created for one Loader::Compile call. The node count at construction marks where this compile's
// nodes begin, for CheckCycles and Rollback. store_.compiled maps a JSON value's address to its
// node, so each value compiles once per store.
class Compiler {
 public:
  explicit Compiler(Store& store) : store_(store), nodes_before_(store.nodes.size()) {}

  Result<Located> Locate(std::string_view uri) const {
    std::string_view absolute = detail::StripFragment(uri);
    // The fragment is percent-decoded before use, both as a plain name and as a pointer.
    std::string fragment = detail::PercentDecode(detail::FragmentOf(uri));
    auto it = store_.ids.find(absolute);
    if (it == store_.ids.end()) {
      return Fail("document " + Quote(absolute) + " is not loaded");
    }
    Location loc = it->second;
    // A plain-name fragment is looked up as "absolute#name". Any other fragment is a JSON pointer
    // appended to the location's pointer. With a location at "/definitions/a", the fragment
    // "/items" gives "/definitions/a/items". An empty fragment leaves the location as it is.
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
    // Navigate unescapes each token, so pointers in ids and fragments stay in escaped form until
    // here.
    const json* value = Navigate(doc.root, loc.pointer);
    if (value == nullptr) {
      return Fail("no schema at " + Quote("#" + fragment) + " in " + Quote(absolute));
    }
    return Located{loc, value, BaseAt(doc, loc.pointer)};
  }

  Result<Node*> Compile(const Located& at) {
    // A copy, because At extends and restores the pointer buffer as it descends.
    std::string pointer = at.location.pointer;
    return At(at.location.document, pointer, *at.value, at.base);
  }

  // Refuses references that only lead to more references in a circle, which
  // would never reach a keyword.
  Status CheckCycles() const {
    // Only nodes added by this compiler are checked. Tortoise and hare walk the ref links. In
    // A→B→A, after one step slow is B and fast is A, and after the next both are A, so the cycle
    // is reported. Any chain reaching a node without ref ends the walk.
    for (size_t i = nodes_before_; i < store_.nodes.size(); ++i) {
      const Node* start = &store_.nodes[i];
      const Node* slow = start;
      const Node* fast = start;
      while (fast != nullptr && fast->ref != nullptr && fast->ref->ref != nullptr) {
        slow = slow->ref;
        fast = fast->ref->ref;
        if (slow == fast) return Fail("reference cycle at " + LocationOf(start));
      }
    }
    return {};
  }

  // Where a node was made from, as absolute URI and JSON pointer: found by
  // searching the held documents, as only error messages need it.
  std::string LocationOf(const Node* node) const {
    const json* value = nullptr;
    // A linear scan over every compiled entry. Acceptable because only failures call it.
    for (const auto& [key, compiled] : store_.compiled) {
      if (compiled == node) value = key;
    }
    std::string pointer;
    // The address of the value decides which held document contains it. PointerTo then fills in
    // the path.
    for (size_t i = 0; value != nullptr && i < store_.documents.size(); ++i) {
      if (PointerTo(store_.documents[i].root, value, pointer)) return Where(i, pointer);
    }
    // Used when the node has no entry or its value is in no held document.
    return "?";
  }

  // Erases the map entries this compiler inserted, then drops the nodes added since construction.
  // No entry is left referring to a removed node, and nodes from earlier successful compiles
  // remain.
  void Rollback() {
    for (const json* key : created_) store_.compiled.erase(key);
    while (store_.nodes.size() > nodes_before_) store_.nodes.pop_back();
  }

 private:
  // The node of the schema at a location; `pointer` is a buffer holding the
  // location's JSON pointer, which children extend and restore.
  Result<Node*> At(size_t doc, std::string& pointer, const json& value, const std::string& outer_base) {
    // Returns the node of a value compiled earlier, or one still being compiled further up the
    // stack. This is how recursive references end and shared subschemas share one node. An equal
    // value at another address is compiled separately.
    if (auto it = store_.compiled.find(&value); it != store_.compiled.end()) return it->second;
    // Registered before any child is compiled, so a "$ref" leading back to this value finds this
    // node and does not recurse forever.
    Node& n = store_.nodes.emplace_back();
    store_.compiled.emplace(&value, &n);
    created_.push_back(&value);

    if (value.is_boolean()) {
      // true accepts everything and false accepts nothing. Nothing further is read from it.
      n.boolean = value.get<bool>();
      return &n;
    }
    if (!value.is_object()) return Invalid(doc, pointer, "a schema must be an object or a boolean");
    Fields f(value);

    // Siblings of "$ref" are ignored, as in Scan, and the node becomes a pure reference. The
    // target is compiled with its own base from Locate, not this one.
    if (const json* ref = f[kRef]) {
      if (!ref->is_string()) return Invalid(doc, pointer, "\"$ref\" must be a string");
      const std::string& text = ref->get_ref<const std::string&>();
      auto located = Locate(detail::ResolveURI(outer_base, text));
      if (!located) {
        return Fail("unable to resolve reference " + Quote(text) + " at " + Where(doc, pointer) + ": " +
                    located.error().Text());
      }
      auto node = Compile(*located);
      if (!node) return std::unexpected(node.error());
      n.ref = *node;
      return &n;
    }

    std::string changed_base;
    // A "#name" id leaves the base alone. Any other id sets the base for this node's keywords to
    // its resolved URI without fragment, matching what Scan recorded.
    if (const json* id = f[kId]) {
      if (!id->is_string()) return Invalid(doc, pointer, "\"$id\" must be a string");
      const std::string& text = id->get_ref<const std::string&>();
      if (!text.starts_with("#"))
        changed_base = std::string(detail::StripFragment(detail::ResolveURI(outer_base, text)));
    }
    const std::string& base = changed_base.empty() ? outer_base : changed_base;
    KOLV_TRY(Keywords(doc, pointer, base, f, n));
    return &n;
  }

  std::string Where(size_t doc, const std::string& pointer) const { return store_.documents[doc].uri + "#" + pointer; }

  // Returns the unexpected value itself, so every caller can return it directly.
  std::unexpected<Error> Invalid(size_t doc, const std::string& pointer, std::string_view what) const {
    return Fail("invalid schema at " + Where(doc, pointer) + ": " + std::string(what));
  }

  // The base URI in force around a location: that of its nearest enclosing
  // "$id"; its own "$id" is applied when it is compiled.
  static std::string BaseAt(const Document& doc, const std::string& pointer) {
    // Checks each prefix that ends just before a "/", shortest first, so the deepest recorded base
    // wins. For "/definitions/a/items" it checks "", "/definitions" and "/definitions/a". The full
    // pointer is never checked, because At applies the location's own "$id".
    std::string base = doc.uri;
    // Nothing recorded, or the root itself: the document URI applies.
    if (doc.bases.empty() || pointer.empty()) return base;
    for (size_t i = 0; i < pointer.size(); ++i) {
      if (pointer[i] == '/') {
        auto it = doc.bases.find(pointer.substr(0, i));
        if (it != doc.bases.end()) base = it->second;
      }
    }
    return base;
  }

  // Cached by source text in the store, so one pattern compiles once across schemas and compiles.
  // A failing pattern is not cached, and each occurrence reports its own location. RE2 logging is
  // off, so the failure reaches the caller only in this message.
  Result<detail::Regex> CompileRegex(size_t doc, const std::string& pointer, const std::string& source) {
    auto it = store_.regexes.find(source);
    if (it == store_.regexes.end()) {
      RE2::Options options;
      options.set_log_errors(false);
      auto re = std::make_shared<const RE2>(source, options);
      if (!re->ok()) {
        return Invalid(doc, pointer, "pattern " + Quote(source) + " does not compile: " + re->error());
      }
      it = store_.regexes.emplace(source, std::move(re)).first;
    }
    return detail::Regex{source, it->second};
  }

  // Checks the shape of each keyword value and fills the node. A rule group is allocated only when
  // one of its keywords is present. The first error is returned with the node partly filled, which
  // Rollback then removes.
  Status Keywords(size_t doc, std::string& pointer, const std::string& base, const Fields& f, Node& n) {
    auto invalid = [&](Keyword k, const char* what) {
      return Invalid(doc, pointer, "\"" + std::string(kKeywordNames[k]) + "\" " + what);
    };
    // child and child_at extend the pointer with the keyword, and token if any, for the subschema,
    // then restore it on return.
    auto child = [&](const json& v, Keyword k) -> Result<const Node*> {
      PointerMark mark(pointer, kKeywordNames[k]);
      auto r = At(doc, pointer, v, base);
      if (!r) return std::unexpected(r.error());
      return *r;
    };
    auto child_at = [&](const json& v, Keyword k, std::string_view token) -> Result<const Node*> {
      PointerMark mark(pointer, kKeywordNames[k], token);
      auto r = At(doc, pointer, v, base);
      if (!r) return std::unexpected(r.error());
      return *r;
    };
    // Any JSON number is accepted. A copy of the json value is kept, so integer and float stay
    // distinct.
    auto number = [&](Keyword k, std::optional<json>& out) -> Status {
      if (const json* x = f[k]) {
        if (!x->is_number()) return invalid(k, "must be a number");
        out = *x;
      }
      return {};
    };
    auto count = [&](Keyword k, std::optional<std::uint64_t>& out) -> Status {
      if (const json* x = f[k]) {
        if (!IsNonNegativeInteger(*x)) return invalid(k, "must be a non-negative integer");
        out = AsCount(*x);
      }
      return {};
    };
    // Any value is handed to At, which refuses what is not a schema.
    auto single = [&](Keyword k, const Node*& out) -> Status {
      if (const json* x = f[k]) {
        auto c = child(*x, k);
        if (!c) return std::unexpected(c.error());
        out = *c;
      }
      return {};
    };
    // Refuses a non-array or an empty array, and compiles each element under its index.
    auto list = [&](Keyword k, std::vector<const Node*>& out) -> Status {
      if (const json* x = f[k]) {
        if (!x->is_array() || x->empty()) return invalid(k, "must be a non-empty array");
        out.reserve(x->size());
        for (size_t i = 0; i < x->size(); ++i) {
          auto c = child_at((*x)[i], k, std::to_string(i));
          if (!c) return std::unexpected(c.error());
          out.push_back(*c);
        }
      }
      return {};
    };
    // The views point into the held document's strings. Neither duplicates nor an empty array are
    // refused.
    auto names = [&](const json& x, Keyword k, std::vector<std::string_view>& out) -> Status {
      if (!x.is_array()) return invalid(k, "must be an array of strings");
      out.reserve(x.size());
      for (const json& e : x) {
        if (!e.is_string()) return invalid(k, "must be an array of strings");
        out.push_back(e.get_ref<const std::string&>());
      }
      return {};
    };

    // "type" is one name or an array of names, and each must be known. The bits are ORed together,
    // so ["string","null"] gives kString | kNull. An empty array leaves types at 0 and is refused.
    if (const json* t = f[kType]) {
      auto add = [&](const json& name) -> Status {
        std::uint8_t bit = name.is_string() ? TypeBitOf(name.get_ref<const std::string&>()) : 0;
        if (bit == 0) return Invalid(doc, pointer, "unknown type " + name.dump());
        n.types |= bit;
        return {};
      };
      n.type_value = t;
      if (t->is_array()) {
        for (const json& name : *t) KOLV_TRY(add(name));
      } else {
        KOLV_TRY(add(*t));
      }
      if (n.types == 0) return invalid(kType, "must name at least one type");
    }
    // Only the array shape is checked, so an empty enum is accepted.
    if (const json* e = f[kEnum]) {
      if (!e->is_array()) return invalid(kEnum, "must be an array");
      n.enum_values = e;
    }
    // A null pointer means absent. A JSON null value here still gives a non-null pointer.
    n.const_value = f[kConst];

    if (f.Any({kMinimum, kExclusiveMinimum, kMaximum, kExclusiveMaximum, kMultipleOf})) {
      n.number = std::make_unique<detail::NumberRules>();
      KOLV_TRY(number(kMinimum, n.number->minimum));
      KOLV_TRY(number(kExclusiveMinimum, n.number->exclusive_minimum));
      KOLV_TRY(number(kMaximum, n.number->maximum));
      KOLV_TRY(number(kExclusiveMaximum, n.number->exclusive_maximum));
      KOLV_TRY(number(kMultipleOf, n.number->multiple_of));
      // Integers convert to double for this check, so 0, -1 and 0.0 are refused and 0.01 is
      // accepted.
      if (n.number->multiple_of && !(n.number->multiple_of->get<double>() > 0))
        return invalid(kMultipleOf, "must be greater than 0");
    }
    if (f.Any({kMinLength, kMaxLength, kPattern, kFormat})) {
      n.string = std::make_unique<detail::StringRules>();
      KOLV_TRY(count(kMinLength, n.string->min_length));
      KOLV_TRY(count(kMaxLength, n.string->max_length));
      if (const json* p = f[kPattern]) {
        if (!p->is_string()) return invalid(kPattern, "must be a string");
        // Compiled now, so a bad pattern fails the whole compile rather than a later validation.
        auto re = CompileRegex(doc, pointer, p->get<std::string>());
        if (!re) return std::unexpected(re.error());
        n.string->pattern = std::move(*re);
      }
      if (const json* x = f[kFormat]) {
        if (!x->is_string()) return invalid(kFormat, "must be a string");
        // Kept as text, and no format name is checked here.
        n.string->format = x->get<std::string>();
      }
    }
    // additionalItems is not in this list, so without another array keyword it is never compiled
    // or checked.
    if (f.Any({kMinItems, kMaxItems, kUniqueItems, kContains, kItems})) {
      n.array = std::make_unique<detail::ArrayRules>();
      KOLV_TRY(count(kMinItems, n.array->min_items));
      KOLV_TRY(count(kMaxItems, n.array->max_items));
      if (const json* u = f[kUniqueItems]) {
        if (!u->is_boolean()) return invalid(kUniqueItems, "must be a boolean");
        n.array->unique_items = u->get<bool>();
      }
      KOLV_TRY(single(kContains, n.array->contains));
      if (const json* items = f[kItems]) {
        // The array form compiles each element under "items/<index>". Any other value is one
        // subschema for every item.
        if (items->is_array()) {
          n.array->items_is_list = true;
          for (size_t i = 0; i < items->size(); ++i) {
            auto c = child_at((*items)[i], kItems, std::to_string(i));
            if (!c) return std::unexpected(c.error());
            n.array->items_list.push_back(*c);
          }
        } else {
          KOLV_TRY(single(kItems, n.array->items));
        }
      }
      // draft 7: additionalItems only counts beside the array form of items.
      if (n.array->items_is_list) KOLV_TRY(single(kAdditionalItems, n.array->additional_items));
    }
    // Object keywords share one group, allocated only when one of them is present.
    if (f.Any({kRequired, kMinProperties, kMaxProperties, kDependencies, kPropertyNames, kProperties,
               kPatternProperties, kAdditionalProperties})) {
      n.object = std::make_unique<detail::ObjectRules>();
      if (const json* r = f[kRequired]) KOLV_TRY(names(*r, kRequired, n.object->required));
      KOLV_TRY(count(kMinProperties, n.object->min_properties));
      KOLV_TRY(count(kMaxProperties, n.object->max_properties));
      if (const json* d = f[kDependencies]) {
        if (!d->is_object()) return invalid(kDependencies, "must be an object");
        for (auto it = d->begin(); it != d->end(); ++it) {
          detail::Dependency dep;
          dep.property = it.key();
          // The array form lists required property names. Any other value is compiled as a schema,
          // so At refuses non-schemas.
          if (it.value().is_array()) {
            KOLV_TRY(names(it.value(), kDependencies, dep.required));
          } else {
            auto c = child_at(it.value(), kDependencies, it.key());
            if (!c) return std::unexpected(c.error());
            dep.schema = *c;
          }
          n.object->dependencies.push_back(std::move(dep));
        }
      }
      KOLV_TRY(single(kPropertyNames, n.object->property_names));
      if (const json* p = f[kProperties]) {
        if (!p->is_object()) return invalid(kProperties, "must be an object");
        n.object->properties.reserve(p->size());
        // Properties are stored in the object's iteration order, each with its compiled subschema.
        for (auto it = p->begin(); it != p->end(); ++it) {
          auto c = child_at(it.value(), kProperties, it.key());
          if (!c) return std::unexpected(c.error());
          n.object->properties.emplace_back(it.key(), *c);
        }
      }
      if (const json* p = f[kPatternProperties]) {
        if (!p->is_object()) return invalid(kPatternProperties, "must be an object");
        for (auto it = p->begin(); it != p->end(); ++it) {
          // Keys are regular expressions, compiled and cached before their subschemas.
          auto re = CompileRegex(doc, pointer, it.key());
          if (!re) return std::unexpected(re.error());
          auto c = child_at(it.value(), kPatternProperties, it.key());
          if (!c) return std::unexpected(c.error());
          n.object->pattern_properties.emplace_back(std::move(*re), *c);
        }
      }
      KOLV_TRY(single(kAdditionalProperties, n.object->additional_properties));
    }
    // "then" and "else" are not in this list. Without "if" they are never compiled, even when
    // invalid.
    if (f.Any({kAllOf, kAnyOf, kOneOf, kNot, kIf})) {
      n.applicators = std::make_unique<detail::Applicators>();
      KOLV_TRY(list(kAllOf, n.applicators->all_of));
      KOLV_TRY(list(kAnyOf, n.applicators->any_of));
      KOLV_TRY(list(kOneOf, n.applicators->one_of));
      KOLV_TRY(single(kNot, n.applicators->not_schema));
      KOLV_TRY(single(kIf, n.applicators->if_schema));
      if (n.applicators->if_schema) {
        KOLV_TRY(single(kThen, n.applicators->then_schema));
        KOLV_TRY(single(kElse, n.applicators->else_schema));
      }
    }

    // Unused definitions still compile, so a broken one is found at once.
    if (const json* defs = f[kDefinitions]) {
      if (!defs->is_object()) return invalid(kDefinitions, "must be an object");
      for (auto it = defs->begin(); it != defs->end(); ++it) {
        // The node is discarded here, but it stays in the store and is found again when a "$ref"
        // reaches it.
        auto c = child_at(it.value(), kDefinitions, it.key());
        if (!c) return std::unexpected(c.error());
      }
    }
    return {};
  }

  // The store is shared with the Loader, and nodes_before_ and created_ bound what Rollback
  // removes.
  Store& store_;
  size_t nodes_before_;
  std::vector<const json*> created_;
};

#undef KOLV_TRY

}  // namespace

// The store is held through a shared pointer, so compiled Schemas can keep its documents and nodes
// alive.
Loader::Loader() : store_(std::make_shared<Store>()) {}
Loader::~Loader() = default;
// A moved-from loader holds no store, which is why the members check store_ before use.
Loader::Loader(Loader&&) noexcept = default;
Loader& Loader::operator=(Loader&&) noexcept = default;

// Loads one document under a URI in two phases. Scan gathers every id, all are checked for
// conflicts, and only then is the document committed. A failed Add leaves the store unchanged.
Status Loader::Add(std::string_view uri_text, json document) {
  if (!store_) store_ = std::make_shared<Store>();  // a moved-from loader starts afresh
  if (detail::HasFragment(uri_text) && !detail::FragmentOf(uri_text).empty()) {
    return Fail("cannot load a schema document under " + Quote(uri_text) + ": the URI has a fragment");
  }
  std::string uri(detail::StripFragment(uri_text));
  // The new document's index, known before it is appended, so locations can be recorded first.
  size_t index = store_->documents.size();
  Pending pending;
  // The root is registered under its load URI with an empty pointer.
  pending.ids.emplace_back(uri, Location{index, ""});
  std::string pointer;
  Scan(document, index, pointer, uri, pending);

  std::unordered_set<std::string> seen;
  for (const auto& [id, loc] : pending.ids) {
    // A root "$id" equal to the load URI repeats the first entry and is allowed. Any id already in
    // the store, or seen twice elsewhere in the document, is refused.
    bool root_alias = loc.pointer.empty() && id == uri;
    if (store_->ids.contains(id) || (!seen.insert(id).second && !root_alias)) {
      return Fail("cannot load a schema document under " + Quote(uri) + ": " + Quote(id) + " is already loaded");
    }
  }
  Document& doc = store_->documents.emplace_back();
  doc.uri = uri;
  doc.root = std::move(document);
  doc.bases = std::move(pending.bases);
  // Committed only after every id has passed, and together with the document.
  for (auto& [id, loc] : pending.ids) store_->ids.emplace(std::move(id), std::move(loc));
  return {};
}

// Loads a document under its own top-level "$id", which must be a string and, without its
// fragment, an absolute URI. Scan then meets the same "$id" at the root, which is the allowed
// repeat.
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
// Wraps the parser's failure text in an Error.
Result<json> ParseDocument(std::string_view text) {
  json doc;
  std::string error;
  if (!detail::ParseJson(text, doc, error)) return Fail("not valid JSON: " + error);
  return doc;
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

bool Loader::Has(std::string_view uri) const {
  return store_ && store_->ids.contains(detail::StripFragment(uri));
}

// Locates the URI, compiles it and checks for reference cycles. Any failure rolls back this
// compile's nodes. Nodes from earlier compiles are reused through the compiled map, and the
// returned Schema shares the store.
Result<Schema> Loader::Compile(std::string_view uri) {
  if (!store_) store_ = std::make_shared<Store>();
  Compiler compiler(*store_);
  auto located = compiler.Locate(uri);
  if (!located) return Fail("cannot compile schema " + Quote(uri) + ": " + located.error().Text());
  auto node = compiler.Compile(*located);
  // Cycles are checked only after a successful compile. A compile error is reported in preference.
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

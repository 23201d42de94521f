#include "platform/config/config.h"

#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/replace.h"
#include "platform/fsutil/root.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

namespace platform::config {
namespace {

using json = nlohmann::json;

// A configuration is a few nested objects; these bound what a hostile or
// broken file can cost every command.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxFileSize = 4u << 20;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Like Go's os errors: "open /x: no such file or directory".
std::string SysError(const std::string& op, const std::string& path, int err) {
  return platform::fsutil::PathError(op, path, err).Text();
}

std::vector<std::string> Split(const std::string& key) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// True when ancestor names a path above (not equal to) key.
bool IsAncestor(const std::string& ancestor, const std::string& key) {
  return key.size() > ancestor.size() && key.compare(0, ancestor.size(), ancestor) == 0 &&
         key[ancestor.size()] == '.';
}

std::string Rest(const std::string& ancestor, const std::string& key) { return key.substr(ancestor.size() + 1); }

// A key's parts may also stand joined in the file: "a.b.c" is found as
// {"a": {"b": {"c"}}}, {"a.b": {"c"}}, {"a": {"b.c"}} or {"a.b.c"}; the
// shortest prefix is tried first.
template <class Node>
Node* Search(Node* node, const std::vector<std::string>& parts, std::size_t from) {
  if (!node->is_object()) return nullptr;
  std::string key;
  for (std::size_t end = from; end < parts.size(); ++end) {
    if (end > from) key += '.';
    key += parts[end];
    auto it = node->find(key);
    if (it == node->end()) continue;
    if (end + 1 == parts.size()) return &*it;
    if (Node* found = Search(&*it, parts, end + 1)) return found;
  }
  return nullptr;
}

// Whether something lies below parts[from..] in any of its spellings: the
// key itself as an object that holds entries, or a key of the same object
// that begins with the joined parts and a dot ({"a.b": 1} lies below "a").
bool HasBelow(const json& node, const std::vector<std::string>& parts, std::size_t from) {
  if (!node.is_object()) return false;
  const auto& entries = node.get_ref<const json::object_t&>();
  std::string key;
  for (std::size_t end = from; end < parts.size(); ++end) {
    if (end > from) key += '.';
    key += parts[end];
    auto it = entries.find(key);
    if (end + 1 < parts.size()) {
      if (it != entries.end() && HasBelow(it->second, parts, end + 1)) return true;
      continue;
    }
    if (it != entries.end() && it->second.is_object() && !it->second.empty()) return true;
    const std::string prefix = key + ".";
    auto next = entries.lower_bound(prefix);
    return next != entries.end() && next->first.starts_with(prefix);
  }
  return false;
}

std::optional<json> Descend(const json& root, const std::string& path) {
  const json* found = Search(&root, Split(path), 0);
  if (found == nullptr) return std::nullopt;
  return *found;
}

// Nesting depth of a JSON text (strings skipped), counted up to limit + 1.
std::size_t Depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Leaves with the keys as the file spells them, skipping the nodes in skip.
void LeafPaths(json& value, std::vector<std::string>& path, const std::set<const json*>& skip,
               std::vector<std::pair<std::vector<std::string>, json*>>& out) {
  if (skip.count(&value)) return;
  if (value.is_object() && !value.empty()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      path.push_back(it.key());
      LeafPaths(it.value(), path, skip, out);
      path.pop_back();
    }
    return;
  }
  if (!path.empty()) out.emplace_back(path, &value);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ".") + p;
  return out;
}

void SetNested(json& root, const std::string& path, json value) {
  json* node = &root;
  auto parts = Split(path);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!node->is_object()) *node = json::object();
    node = &(*node)[parts[i]];
  }
  if (!node->is_object()) *node = json::object();
  (*node)[parts.back()] = std::move(value);
}

// Keys of objects are case-insensitive: keep them in lower case.
json LowerKeys(const json& value) {
  if (!value.is_object()) return value;
  json out = json::object();
  for (auto it = value.begin(); it != value.end(); ++it) out[Lower(it.key())] = LowerKeys(it.value());
  return out;
}

// Leaves: values that are not objects, and empty objects.
// top: value is the whole tree, so its keys take no prefix. An empty key
// below it still is a segment of the name (".b" under ""), or its leaves
// would be listed under a name that does not reach them.
void Flatten(const json& value, const std::string& prefix, std::vector<std::string>& out, bool top = false) {
  if (value.is_object() && !value.empty()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      Flatten(it.value(), top ? it.key() : prefix + "." + it.key(), out);
    }
    return;
  }
  if (!prefix.empty()) out.push_back(prefix);
}

std::string ToText(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case json::value_t::number_float: return v.dump();
    default: return "";
  }
}

std::pair<int, int> LineColumn(std::string_view text, std::size_t byte) {
  int line = 1, column = 1;
  for (std::size_t i = 0; i < text.size() && i + 1 < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// LowerKeys for the file: nothing when a leaf lies more than kMaxDepth
// parts deep, its keys' dots counted.
std::optional<json> LowerFileKeys(const json& value, std::size_t parts) {
  if (!value.is_object()) return value;
  json out = json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::size_t below = parts + 1 + static_cast<std::size_t>(std::count(it.key().begin(), it.key().end(), '.'));
    if (below > kMaxDepth) return std::nullopt;
    auto child = LowerFileKeys(it.value(), below);
    if (!child) return std::nullopt;
    out[Lower(it.key())] = std::move(*child);
  }
  return out;
}

std::string TooDeep() { return "While parsing config: nested deeper than " + std::to_string(kMaxDepth) + " levels"; }

// The whole file, refused before any read when it is no regular file or too
// large: opening never waits (a FIFO or device would block every command).
Result<std::string> ReadBounded(const std::string& path) {
  namespace fsutil = platform::fsutil;
  auto file = fsutil::Open(path, {.no_follow = false, .non_blocking = true});
  if (!file) return Fail(file.error().Text());
  auto info = file->Stat();
  if (!info) return Fail(info.error().Text());
  if (info->IsDir()) return Fail(SysError("read", path, EISDIR));
  if (!info->IsRegular()) return Fail("open " + path + ": not a regular file");
  const std::string tooLarge = "While parsing config: the file is larger than 4 MiB";
  if (info->size > kMaxFileSize) return Fail(tooLarge);
  // One byte more than allowed tells a file that grew since.
  std::string out(static_cast<std::size_t>(info->size) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) {
      if (have > kMaxFileSize) return Fail(tooLarge);
      out.resize(std::min(out.size() * 2, kMaxFileSize + 1));
    }
    auto n = file->Read(out.data() + have, out.size() - have);
    if (!n) return Fail(n.error().Text());
    if (*n == 0) break;
    have += *n;
  }
  if (have > kMaxFileSize) return Fail(tooLarge);
  out.resize(have);
  return out;
}

// Records where the library's parser failed, and how, without building a
// value; run only on text that failed to parse.
class FailureFinder final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    position_ = position;
    out_of_range_ = dynamic_cast<const json::out_of_range*>(&e) != nullptr;
    return false;
  }
  std::size_t position_ = 0;
  bool out_of_range_ = false;
};

// The file's JSON. The library's own texts quote what it read, and the file
// holds tokens: failures name only the place. It never throws: a number too
// large for a double is a failure like any other.
Result<json> Parse(std::string_view content) {
  json parsed = json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) return parsed;
  FailureFinder finder;
  try {
    json::sax_parse(content, &finder);
  } catch (const json::exception&) {
    // Nothing more is known of the place.
  }
  auto [line, column] = LineColumn(content, finder.position_);
  const std::string at = " at line " + std::to_string(line) + ", column " + std::to_string(column);
  if (finder.out_of_range_) return Fail("While parsing config: number out of range" + at);
  return Fail("While parsing config: invalid JSON" + at);
}

}  // namespace

std::optional<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

Store::Store()
    : env_lookup_([](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      }) {}

void Store::SetEnvPrefix(std::string prefix) { env_prefix_ = std::move(prefix); }

void Store::SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> replacements) {
  env_replacements_ = std::move(replacements);
}

void Store::AutomaticEnv(bool on) { automatic_env_ = on; }

void Store::SetEnvLookup(EnvLookup lookup) { env_lookup_ = std::move(lookup); }

std::string Store::EnvVarName(std::string_view key) const {
  std::string in = Lower(key);
  std::string replaced;
  for (std::size_t i = 0; i < in.size();) {
    bool matched = false;
    for (const auto& [from, to] : env_replacements_) {
      if (!from.empty() && in.compare(i, from.size(), from) == 0) {
        replaced += to;
        i += from.size();
        matched = true;
        break;
      }
    }
    if (!matched) replaced += in[i++];
  }
  return Upper(env_prefix_.empty() ? replaced : env_prefix_ + "_" + replaced);
}

void Store::SetConfigPermissions(mode_t mode) { mode_ = mode; }

void Store::SetConfigFile(std::string path) {
  config_file_ = std::move(path);
  file_used_ = config_file_;
}

void Store::SetConfigName(std::string name) {
  config_name_ = std::move(name);
  config_file_.clear();
}

void Store::AddConfigPath(std::string dir) {
  if (std::find(config_paths_.begin(), config_paths_.end(), dir) == config_paths_.end()) {
    config_paths_.push_back(std::move(dir));
  }
}

Status Store::ReadInConfig() {
  std::string path = config_file_;
  if (path.empty()) {
    for (const auto& dir : config_paths_) {
      std::string candidate = dir + "/" + config_name_ + ".json";
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      std::string dirs;
      for (const auto& d : config_paths_) dirs += (dirs.empty() ? "" : " ") + d;
      return Fail(Error("Config File \"" + config_name_ + "\" Not Found in [" + dirs + "]").With(ConfigFileNotFound{}));
    }
  }
  file_used_ = path;

  auto content = ReadBounded(path);
  if (!content) return std::unexpected(content.error());
  if (Depth(*content, kMaxDepth) > kMaxDepth) return Fail(TooDeep());

  auto parsed = Parse(*content);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) *parsed = json::object();
  if (!parsed->is_object()) return Fail("While parsing config: the configuration is not a JSON object");
  // A dot in a key nests as a level does, and lookups try every way its
  // parts may be spelled: the bound counts both.
  auto lowered = LowerFileKeys(*parsed, 0);
  if (!lowered) return Fail(TooDeep());
  file_ = std::move(*lowered);
  return {};
}

std::optional<std::string> Store::EnvValue(const std::string& key) const {
  if (!automatic_env_ || !env_lookup_) return std::nullopt;
  auto v = env_lookup_(EnvVarName(key));
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool Store::Shadowed(const std::string& leaf) const {
  for (const auto& [p, _] : overrides_) {
    if (p == leaf || IsAncestor(p, leaf) || IsAncestor(leaf, p)) return true;
  }
  return false;
}

std::vector<std::string> Store::FileLeaves() const {
  std::vector<std::string> all, out;
  Flatten(file_, "", all, true);
  for (auto& l : all) {
    if (!Shadowed(l)) out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::string> Store::OverrideLeaves() const {
  std::vector<std::string> out;
  for (const auto& [p, v] : overrides_) Flatten(v, p, out);
  return out;
}

std::vector<std::string> Store::AllKeys() const {
  std::set<std::string> keys;
  for (auto& l : OverrideLeaves()) keys.insert(std::move(l));
  for (auto& l : FileLeaves()) keys.insert(std::move(l));
  std::vector<std::string> defaults;
  Flatten(defaults_, "", defaults, true);
  for (auto& l : defaults) {
    if (!Shadowed(l)) keys.insert(std::move(l));
  }
  return {keys.begin(), keys.end()};
}

std::optional<json> Store::Find(const std::string& key) const {
  std::optional<std::vector<std::string>> leaves;
  return Find(key, leaves);
}

// leaves: every key, sorted, listed once per lookup on first need, so a key
// with many children costs one listing rather than one per child.
std::optional<json> Store::Find(const std::string& key, std::optional<std::vector<std::string>>& leaves) const {
  if (key.empty()) return std::nullopt;
  for (const auto& [p, v] : overrides_) {
    if (p == key) return v;
    if (IsAncestor(p, key)) return Descend(v, Rest(p, key));
  }
  if (auto env = EnvValue(key)) return json(*env);
  // What lies below the key is the key's value, however the file spells it.
  bool below = std::any_of(overrides_.begin(), overrides_.end(), [&](const auto& o) { return IsAncestor(key, o.first); }) ||
               HasBelow(file_, Split(key), 0);
  std::optional<json> base = Descend(file_, key);
  if (!base) base = Descend(defaults_, key);
  if (below || (base && base->is_object())) {
    if (!leaves) leaves = AllKeys();
    json composed = json::object();
    bool any = false;
    // The keys below key are one run of the sorted list.
    const std::string prefix = key + ".";
    for (auto it = std::lower_bound(leaves->begin(), leaves->end(), prefix);
         it != leaves->end() && it->starts_with(prefix); ++it) {
      if (auto v = Find(*it, leaves)) {
        SetNested(composed, Rest(key, *it), *v);
        any = true;
      }
    }
    if (any || (base && base->is_object())) return composed;
  }
  return base;
}

std::optional<json> Store::Get(std::string_view key) const { return Find(Lower(key)); }

std::string Store::GetString(std::string_view key) const {
  auto v = Get(key);
  return v ? ToText(*v) : "";
}

std::int64_t Store::GetInt(std::string_view key) const {
  auto v = Get(key);
  if (!v) return 0;
  switch (v->type()) {
    case json::value_t::number_integer: return v->get<std::int64_t>();
    case json::value_t::number_unsigned: return static_cast<std::int64_t>(v->get<std::uint64_t>());
    case json::value_t::number_float: {
      double d = v->get<double>();
      if (!std::isfinite(d)) return 0;
      // Converting a double outside the range is undefined: saturate.
      if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case json::value_t::boolean: return v->get<bool>() ? 1 : 0;
    case json::value_t::string: {
      const std::string s = v->get<std::string>();
      if (s.empty()) return 0;
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(s.c_str(), &end, 10);
      if (errno != 0 || end != s.c_str() + s.size()) return 0;
      return n;
    }
    default: return 0;
  }
}

bool Store::GetBool(std::string_view key) const {
  auto v = Get(key);
  if (!v) return false;
  switch (v->type()) {
    case json::value_t::boolean: return v->get<bool>();
    case json::value_t::string: return ParseBool(v->get<std::string>()).value_or(false);
    case json::value_t::number_integer: return v->get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return v->get<std::uint64_t>() != 0;
    case json::value_t::number_float: return v->get<double>() != 0;
    default: return false;
  }
}

std::vector<std::string> Store::GetStringSlice(std::string_view key) const {
  std::vector<std::string> out;
  auto v = Get(key);
  if (!v) return out;
  if (v->is_array()) {
    for (const auto& item : *v) out.push_back(ToText(item));
  } else if (v->is_string()) {
    std::istringstream in(v->get<std::string>());
    std::string field;
    while (in >> field) out.push_back(field);
  }
  return out;
}

bool Store::IsSet(std::string_view key) const { return Get(key).has_value(); }

void Store::Set(std::string_view key_in, json value) {
  std::string key = Lower(key_in);
  if (key.empty()) return;
  value = LowerKeys(value);
  for (auto& [p, v] : overrides_) {
    if (p == key) {
      v = std::move(value);
      return;
    }
    if (IsAncestor(p, key)) {
      SetNested(v, Rest(p, key), std::move(value));
      return;
    }
  }
  for (auto it = overrides_.begin(); it != overrides_.end();) {
    if (IsAncestor(key, it->first)) it = overrides_.erase(it);
    else ++it;
  }
  overrides_[key] = std::move(value);
}

void Store::SetDefault(std::string_view key_in, json value) {
  std::string key = Lower(key_in);
  if (key.empty()) return;
  SetNested(defaults_, key, LowerKeys(value));
}

json Store::AllSettings() const {
  // Only what the file or this run knows: built-in defaults stay out, so a
  // written file never pins today's default addresses. Every key of the file
  // keeps its own name, dots and all.
  json out = file_;
  std::set<const json*> placed;
  for (const auto& [p, v] : overrides_) {
    json* at = Search(&out, Split(p), 0);
    if (at == nullptr) {
      SetNested(out, p, v);
      at = Search(&out, Split(p), 0);
    } else {
      *at = v;
    }
    if (at != nullptr) placed.insert(at);
  }
  std::vector<std::pair<std::vector<std::string>, json*>> leaves;
  std::vector<std::string> path;
  LeafPaths(out, path, placed, leaves);
  std::vector<std::vector<std::string>> stale;
  for (auto& [segments, node] : leaves) {
    const std::string dotted = Join(segments);
    // A file value that this run replaced under another spelling.
    if (std::any_of(overrides_.begin(), overrides_.end(),
                    [&](const auto& o) { return o.first == dotted || IsAncestor(o.first, dotted); })) {
      stale.push_back(segments);
      continue;
    }
    if (auto env = EnvValue(dotted)) *node = json(*env);
  }
  for (const auto& segments : stale) {
    json* node = &out;
    for (std::size_t i = 0; i + 1 < segments.size() && node != nullptr; ++i) {
      auto it = node->find(segments[i]);
      node = it == node->end() ? nullptr : &*it;
    }
    if (node != nullptr && node->is_object()) node->erase(segments.back());
  }
  return out;
}

std::string Store::Serialize() const {
  return AllSettings().dump(2, ' ', false, json::error_handler_t::replace);
}

Status Store::WriteConfig() {
  if (file_used_.empty()) return Fail(Error("no configuration file in use").With(ConfigFileNotFound{}));
  return WriteConfigAs(file_used_);
}

Status Store::WriteConfigAs(const std::string& path) {
  const std::string content = Serialize();
  // A file the next run would refuse to read is never written: every later
  // command, logout included, would fail on it.
  if (content.size() > kMaxFileSize) {
    return Fail("the configuration would be " + std::to_string(content.size()) +
                " bytes, larger than the 4 MiB that can be read back; the file was left as it was");
  }
  return WriteFileAtomic(path, content, mode_);
}

Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  return platform::fsutil::WriteWholePath(path, content, {.perm = mode, .exact = true});
}

Store& Default() {
  static Store store;
  return store;
}

}  // namespace platform::config

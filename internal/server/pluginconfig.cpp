/*
 * Reads a plugin's config.json and writes it back in a fixed layout. GetPluginConfig first checks
 * the whole text as JSON syntax only, then walks the top object's members in file order with
 * rawScanner. It maps each key to one of five fields through fieldOf and decodes every value
 * except metadata, which is kept as its raw bytes. MarshalPluginConfig and the WritePluginConfig
 * overloads produce the file's bytes and write them below the extension root.
 * AddCredentialToPluginConfig chains a read, an edit of the credential list and a rewrite.
 */
#include "internal/server/pluginconfig.h"

#include <string_view>
#include <utility>

#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"

namespace internal::server {
namespace {

using platform::gofmt::Sprintf;
using platform::gojson::OrderedJson;

constexpr const char* kRetryHint = "Try running command again.";
constexpr const char* kValidateHint = "Run 'kolv validate extension' to identify potential issues.";

// Gives "Error: <sentence> <hint>", the sentence ending in its own full stop.
platform::Error userError(const std::string& sentence, const char* hint) {
  return platform::Error(Sprintf("Error: %v %v", sentence, hint));
}

// Only the four JSON whitespace characters count as space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks text that the decoder has already accepted as JSON.
class rawScanner {
 public:
  // Holds a view, so the text must outlive the scanner.
  explicit rawScanner(std::string_view text) : s_(text) {}

  void SkipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  // Skips whitespace first; on false the position is left at the next non-space character.
  bool Eat(char c) {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // The raw bytes of the value starting here.
  std::string_view Value() {
    SkipSpace();
    const size_t start = i_;
    // At the end of the text the view is empty, which the caller's Parse then rejects.
    if (i_ >= s_.size()) return {};
    if (s_[i_] == '"') {
      skipString();
    } else if (s_[i_] == '{' || s_[i_] == '[') {
      // depth counts brackets outside strings, and scanning stops just past the matching close:
      // for {"a":[1]} depth goes 1, 2, 1, 0.
      int depth = 0;
      while (i_ < s_.size()) {
        const char c = s_[i_];
        if (c == '"') {
          skipString();
          continue;
        }
        ++i_;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          if (--depth == 0) break;
        }
      }
    } else {
      while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
    }
    return s_.substr(start, i_ - start);
  }

 private:
  // Starts on the opening quote and ends just past the closing one; a backslash skips the escaped
  // character, so \" does not end the string.
  void skipString() {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    ++i_;
  }
  std::string_view s_;
  size_t i_ = 0;
};

// Folds only ASCII letters; other bytes must match exactly.
bool foldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The field a key fills: an exact name first, else one equal ignoring case.
int fieldOf(std::string_view key) {
  // The index is the field number GetPluginConfig switches on: 0 id, 1 type, 2 metadata, 3
  // credentials, 4 version. "ID" finds 0 through the second loop.
  static constexpr std::string_view kKeys[] = {"id", "type", "metadata", "credentials", "version"};
  for (int f = 0; f < 5; ++f) {
    if (key == kKeys[f]) return f;
  }
  for (int f = 0; f < 5; ++f) {
    if (foldEqual(key, kKeys[f])) return f;
  }
  return -1;
}

// Null succeeds and leaves out unchanged, so a later null does not erase an earlier value; any
// other non-text value fails.
bool takeText(const OrderedJson& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Null clears the list; a null element becomes an empty text.
bool takeList(const OrderedJson& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& item : v) {
    std::string text;
    if (!takeText(item, text)) return false;
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return true;
}

// Four blanks per level of depth.
void newline(std::string& out, int depth) {
  out += '\n';
  for (int i = 0; i < depth; ++i) out += "    ";
}

}  // namespace

platform::Result<PluginConfig> GetPluginConfig(const platform::fsutil::Root& root, const std::string& path) {
  auto rel = root.RelOf(path);
  auto text = rel ? root.ReadFile(*rel) : platform::Result<std::string>(std::unexpected(rel.error()));
  // Any read failure, including a path outside the root, gets the retry hint; every decode failure
  // below gets the validate hint.
  if (!text) return platform::Fail(userError(Sprintf("Trouble reading plugin config file at: %v.", path), kRetryHint));
  auto undecodable = [&] {
    return platform::Fail(userError(Sprintf("Trouble unmashalling plugin config file at: %v.", path), kValidateHint));
  };
  // Only the syntax of the whole file is checked: the metadata and the keys
  // not read are kept or skipped as they stand, so a number there that no
  // float64 holds ("1E400") is no failure.
  if (!platform::gojson::Valid(*text)) return undecodable();
  PluginConfig config;
  const size_t first = text->find_first_not_of(" \t\n\r");
  // The text is valid JSON, so a first non-space character exists; a top-level null gives an empty
  // record.
  if (text->compare(first, 4, "null") == 0) return config;
  if ((*text)[first] != '{') return undecodable();

  // Each member in file order, so a repeated key ends with its last value.
  rawScanner scan(*text);
  scan.Eat('{');
  bool ok = true;
  if (!scan.Eat('}')) {
    do {
      auto key = platform::gojson::Parse(scan.Value());
      scan.Eat(':');
      const std::string_view raw = scan.Value();
      // The value is consumed before the key is checked, so the scanner stays aligned for the next
      // member.
      if (!key || !key->is_string()) return undecodable();
      const int field = fieldOf(key->get_ref<const std::string&>());
      // Unknown keys are skipped, since their value has already been consumed.
      if (field < 0) continue;
      if (field == 2) {
        // null reads as no metadata; both are written back as null.
        if (raw == "null") {
          config.Metadata.reset();
        } else {
          config.Metadata = std::string(raw);
        }
        continue;
      }
      auto value = platform::gojson::Parse(raw);
      if (!value) return undecodable();
      switch (field) {
        // ok is placed second so every member is still taken; a wrong type fails the whole read
        // only after the scan ends.
        case 0: ok = takeText(*value, config.ID) && ok; break;
        case 1: ok = takeText(*value, config.Type) && ok; break;
        case 3: ok = takeList(*value, config.Credentials) && ok; break;
        case 4: ok = takeText(*value, config.Version) && ok; break;
      }
    } while (scan.Eat(','));
  }
  if (!ok) return undecodable();
  return config;
}

// For credentials {"a","b"} this writes "[", each name on its own line at depth two, then "]" at
// depth one.
platform::Result<std::string> MarshalPluginConfig(const PluginConfig& config) {
  std::string out = "{";
  newline(out, 1);
  out += "\"id\": " + platform::gojson::Quote(config.ID) + ",";
  newline(out, 1);
  out += "\"type\": " + platform::gojson::Quote(config.Type) + ",";
  newline(out, 1);
  out += "\"metadata\": ";
  // An empty metadata text is written as null, the same as absent metadata.
  if (config.Metadata && !config.Metadata->empty()) {
    // As a member of the top object: compacted, then laid out at that depth.
    auto metadata = platform::gojson::MarshalIndent(platform::gojson::Raw(*config.Metadata), "    ", "    ");
    if (!metadata) return platform::Fail(metadata.error());
    out += *metadata;
  } else {
    out += "null";
  }
  out += ",";
  newline(out, 1);
  out += "\"credentials\": ";
  if (!config.Credentials) {
    out += "null";
  } else if (config.Credentials->empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < config.Credentials->size(); ++i) {
      newline(out, 2);
      out += platform::gojson::Quote((*config.Credentials)[i]);
      if (i + 1 < config.Credentials->size()) out += ",";
    }
    newline(out, 1);
    out += "]";
  }
  out += ",";
  newline(out, 1);
  out += "\"version\": " + platform::gojson::Quote(config.Version);
  newline(out, 0);
  out += "}";
  return out;
}

namespace {

// New files get mode 0777 from WriteFile; a path outside the root fails before any write.
platform::Status writeBelow(const platform::fsutil::Root& root, const std::string& path, const std::string& bytes) {
  auto rel = root.RelOf(path);
  if (!rel) return std::unexpected(rel.error());
  return root.WriteFile(*rel, bytes, 0777);
}

}  // namespace

platform::Status WritePluginConfig(const platform::fsutil::Root& root, const std::string& path,
                                   const PluginConfig& config) {
  auto bytes = MarshalPluginConfig(config);
  if (!bytes) return platform::Fail(bytes.error());
  return writeBelow(root, path, *bytes);
}

platform::Status WritePluginConfig(const platform::fsutil::Root& root, const std::string& path,
                                   const OrderedJson& value) {
  // Any JSON value is written with four-blank indent, with no check that it is a plugin config.
  auto bytes = platform::gojson::MarshalIndent(value, "", "    ");
  if (!bytes) return platform::Fail(bytes.error());
  return writeBelow(root, path, *bytes);
}

platform::Status AddCredentialToPluginConfig(const platform::fsutil::Root& root, const std::string& path,
                                             const std::string& connection) {
  auto config = GetPluginConfig(root, path);
  if (!config) return platform::Fail(config.error());
  // The whole list is replaced, so earlier credentials are dropped; keys other than the five
  // fields are lost on the rewrite. Read failures are returned as GetPluginConfig gave them, while
  // write failures are wrapped with the retry hint.
  config->Credentials = std::vector<std::string>{};
  if (!connection.empty()) config->Credentials->push_back(connection);
  if (auto st = WritePluginConfig(root, path, *config); !st) {
    return platform::Fail(
        userError(Sprintf("Trouble updating plugin config at %v: %v.", path, st.error()), kRetryHint));
  }
  return {};
}

}  // namespace internal::server

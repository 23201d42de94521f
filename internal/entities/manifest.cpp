#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/entities/entities.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"

namespace internal::entities {
namespace {

using platform::gofmt::Sprintf;

constexpr std::string_view kRetryHint = "Try running command again.";

platform::Error UserError(const std::string& sentence) {
  return platform::Error(Sprintf("Error: %v %v", sentence, kRetryHint));
}

// A "scheme" list becomes its text items joined by line feeds; a list with no
// text items leaves the key as it was.
void JoinSchemeList(Json& c) {
  if (!c.is_object()) return;
  auto it = c.find("scheme");
  if (it == c.end() || !it->is_array()) return;
  std::string joined;
  bool any = false;
  for (const auto& item : *it) {
    if (!item.is_string()) continue;
    if (any) joined += "\n";
    joined += item.get<std::string>();
    any = true;
  }
  if (!joined.empty()) *it = joined;
}

Connection DecodeConnection(Json c) {
  if (c.is_object()) c.erase("oauth2GrantTypes");
  Connection out;
  (void)FromJSON(c, out);  // a field that does not fit stays empty
  return out;
}

// The record wins at every leaf and for whole lists; the file's keys that the
// record lacks survive at any depth; a null record value takes the file's object.
// A null record value for a key the file lacks is left out: a list or map the
// file never had must not come back as null, which the schema refuses.
// Keys are found through an index, so objects of many keys cost linear time.
Json Merge(Json r, const Json& f) {
  if (r.is_object() && f.is_object()) {
    std::unordered_set<std::string_view> inFile;
    inFile.reserve(f.size());
    for (auto it = f.begin(); it != f.end(); ++it) inFile.insert(it.key());
    Json out = Json::object();
    std::unordered_map<std::string_view, Json*> kept;
    kept.reserve(r.size() + f.size());
    for (auto it = r.begin(); it != r.end(); ++it) {
      if (it->is_null() && !inFile.contains(it.key())) continue;
      platform::gojson::AppendNew(out, it.key(), std::move(it.value()));
    }
    // Members stay where they are from here on: only values change.
    for (auto it = out.begin(); it != out.end(); ++it) kept.emplace(it.key(), &it.value());
    std::vector<std::pair<const std::string*, const Json*>> added;
    for (auto it = f.begin(); it != f.end(); ++it) {
      if (auto mine = kept.find(it.key()); mine != kept.end()) {
        *mine->second = Merge(std::move(*mine->second), it.value());
      } else {
        added.emplace_back(&it.key(), &it.value());
      }
    }
    for (const auto& [key, value] : added) platform::gojson::AppendNew(out, *key, *value);
    return out;
  }
  if (r.is_null() && f.is_object()) return f;
  return r;
}

}  // namespace

std::string ExtensionManifest::GetExtensionID() const { return ID.empty() ? LegacyAppID : ID; }

std::vector<Connection> ExtensionManifest::GetConnections() const {
  std::vector<Connection> out;
  if (!Connections) return out;
  for (Json c : *Connections) {  // a copy: the record stays as it is
    JoinSchemeList(c);
    if (c.is_object()) {
      auto one_of = c.find("oneOf");
      if (one_of != c.end() && one_of->is_array()) {
        for (Json member : *one_of) {
          if (!member.is_object()) continue;
          JoinSchemeList(member);
          out.push_back(DecodeConnection(std::move(member)));
        }
        continue;
      }
    }
    out.push_back(DecodeConnection(std::move(c)));
  }
  return out;
}

platform::Status ExtensionManifest::WriteExtensionManifest(const platform::fsutil::Root& root,
                                                           std::string_view rel) const {
  const std::string path = root.Full(rel);
  auto text = root.ReadFile(rel);
  if (!text) {
    return platform::Fail(
        UserError(Sprintf("Trouble reading extension manifest at %v: %v.", path, text.error())));
  }
  auto parsed = platform::gojson::Parse(*text);
  if (parsed && !parsed->is_object() && !parsed->is_null()) {
    std::string kind = parsed->is_array() ? "array" : parsed->is_string() ? "string"
                       : parsed->is_boolean()                           ? "bool"
                                                                        : "number";
    parsed = platform::Fail("json: cannot unmarshal " + kind +
                            " into Go value of type map[string]interface {}");
  }
  if (!parsed) {
    return platform::Fail(
        UserError(Sprintf("Trouble unmarshaling manifest file at %v: %v.", path, parsed.error())));
  }
  Json file = parsed->is_null() ? Json::object() : *parsed;

  Json record = ToJSON(*this);
  platform::gojson::Options go;
  go.float64_numbers = true;
  if (auto probe = platform::gojson::Marshal(record, go); !probe) {
    return platform::Fail(UserError(Sprintf("Trouble marshaling updated manifest: %v.", probe.error())));
  }

  Json merged = platform::gojson::SortKeys(Merge(std::move(record), file));
  auto bytes = platform::gojson::MarshalIndent(merged, "", "    ", go);
  if (!bytes) {
    return platform::Fail(UserError(Sprintf("Trouble formatting new manifest: %v.", bytes.error())));
  }
  if (auto st = root.WriteFile(rel, *bytes, 0777); !st) {
    return platform::Fail(
        UserError(Sprintf("Trouble writing manifest to %v: %v.", path, st.error())));
  }
  return {};
}

}  // namespace internal::entities

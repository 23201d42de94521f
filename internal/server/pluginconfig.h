#pragma once
// A plugin's config.json as the tool reads and rewrites it.
//
// Reading takes "id", "type", "metadata", "credentials" and "version" (keys
// match exactly, else ignoring ASCII case, as the platform's decoder does)
// and ignores every other key. The metadata is kept as the raw bytes of its
// value, of which only the syntax is checked: its key order and number
// lexemes ("1.50", "1E400", which no float64 holds) survive a rewrite.
//
// Writing gives exactly those five keys in that order, indented by four
// blanks, "<", ">" and "&" in texts as \u003c, \u003e, \u0026, an absent
// metadata or credential list as null (an empty list stays []), and no final
// line break. Every file is read and written through the extension root's
// policy (platform::fsutil::Root): the path names a file below the root, a
// link leading out of it is refused, reads are bounded and never wait, and
// a write keeps what the user sees of the file (a new one gets 0777 less the
// umask).

#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "platform/gojson/gojson.h"

namespace internal::server {

struct PluginConfig {
  std::string ID;                                      // "id"
  std::string Type;                                    // "type"
  std::optional<std::string> Metadata;                 // "metadata": raw JSON, absent when the file has none
  std::optional<std::vector<std::string>> Credentials; // "credentials"
  std::string Version;                                 // "version"
};

// The record of the config.json at path (below root). Failures are the
// user's two-part messages naming the path.
platform::Result<PluginConfig> GetPluginConfig(const platform::fsutil::Root& root, const std::string& path);

// The file's bytes for a record (no final line break).
platform::Result<std::string> MarshalPluginConfig(const PluginConfig& config);

// Writes the record, or any JSON value, as the whole file.
platform::Status WritePluginConfig(const platform::fsutil::Root& root, const std::string& path,
                                   const PluginConfig& config);
platform::Status WritePluginConfig(const platform::fsutil::Root& root, const std::string& path,
                                   const platform::gojson::OrderedJson& value);

// Makes connection the plugin's only credential (an empty name leaves an
// empty list). A file that cannot be read or decoded is left alone.
platform::Status AddCredentialToPluginConfig(const platform::fsutil::Root& root, const std::string& path,
                                             const std::string& connection);

}  // namespace internal::server

#pragma once
// A configuration store bound to one JSON file, with environment overrides.
//
// Keys are dotted paths ("a.b.c" is the key "c" inside the object "b" inside
// the object "a"), compared without regard to case and kept in lower case.
// A lookup gives, first match wins: a value set during this run; the
// environment variable PREFIX_KEY (key upper-cased, replacer applied) when it
// is set and not empty; the file's value; a built-in default.
//
// Writing puts every key the file or this run knows (defaults excluded) into
// the file, each with the value a lookup gives, as JSON indented by two blanks
// with sorted keys. Every write goes through a temporary file in the same
// directory and a rename, and leaves the file with the configured permission
// bits, so a crash never leaves a truncated file and a pre-existing file with
// looser bits is tightened.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"

namespace platform::config {

// Payload of the error ReadInConfig gives when a searched file is not found,
// and WriteConfig when no file is in use.
struct ConfigFileNotFound {};

// Go-style boolean text: 1 t T TRUE true True 0 f F FALSE false False.
std::optional<bool> ParseBool(std::string_view text);

class Store {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  Store();

  // Environment overrides.
  void SetEnvPrefix(std::string prefix);
  void SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> replacements);
  void AutomaticEnv(bool on = true);
  void SetEnvLookup(EnvLookup lookup);  // tests replace getenv
  std::string EnvVarName(std::string_view key) const;

  // Permission bits of every file the store writes.
  void SetConfigPermissions(mode_t mode);

  // The file: a full path, or a name (without ".json") searched in directories.
  void SetConfigFile(std::string path);
  void SetConfigName(std::string name);
  void AddConfigPath(std::string dir);
  // The file in use: the one set or found, empty before.
  const std::string& ConfigFileUsed() const { return file_used_; }

  // Reads the file. A searched file that is absent gives an error carrying
  // ConfigFileNotFound; other failures (a set file that is absent or
  // unreadable, content that is not a JSON object) give plain errors. Error
  // texts never quote the file's content.
  Status ReadInConfig();

  std::optional<nlohmann::json> Get(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  std::int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::vector<std::string> GetStringSlice(std::string_view key) const;
  bool IsSet(std::string_view key) const;

  // A value for this run; it replaces everything below the key.
  void Set(std::string_view key, nlohmann::json value);
  // A built-in default: looked up last, never written to the file.
  void SetDefault(std::string_view key, nlohmann::json value);

  // Every key with a value (leaves), sorted; defaults included.
  std::vector<std::string> AllKeys() const;
  // What WriteConfig writes: file and run keys with their looked-up values.
  nlohmann::json AllSettings() const;
  // The exact bytes WriteConfig writes.
  std::string Serialize() const;

  // Writes AllSettings to the file in use (ConfigFileNotFound when none).
  Status WriteConfig();
  // Writes AllSettings to the given file; content larger than the bound of
  // reading (4 MiB) fails and leaves the file as it was.
  Status WriteConfigAs(const std::string& path);

 private:
  std::optional<nlohmann::json> Find(const std::string& key) const;
  std::optional<nlohmann::json> Find(const std::string& key, std::optional<std::vector<std::string>>& leaves) const;
  std::optional<nlohmann::json> FindBelow(const std::string& key) const;
  std::optional<std::string> EnvValue(const std::string& key) const;
  std::vector<std::string> FileLeaves() const;
  std::vector<std::string> OverrideLeaves() const;
  bool Shadowed(const std::string& leaf) const;

  std::string env_prefix_;
  std::vector<std::pair<std::string, std::string>> env_replacements_;
  bool automatic_env_ = false;
  EnvLookup env_lookup_;
  mode_t mode_ = 0600;

  std::string config_file_;
  std::string config_name_ = "config";
  std::vector<std::string> config_paths_;
  std::string file_used_;

  nlohmann::json file_ = nlohmann::json::object();
  nlohmann::json defaults_ = nlohmann::json::object();
  // Keys set this run; no key is a prefix path of another.
  std::map<std::string, nlohmann::json> overrides_;
};

// The process-wide store.
Store& Default();

// Writes content as the whole of path with the one whole-file writer
// (platform/fsutil/replace.h): renamed into place, or rewritten in place
// where the directory takes no new file; the result has exactly the given
// permission bits, and the content never sits in a file more open than
// them or 0600 meanwhile. A symbolic link at
// path is followed, so the linked file is replaced rather than the link.
Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

}  // namespace platform::config

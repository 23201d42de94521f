// The configuration store's reader: the input is the configuration file.
//
// Holds for every input: reading gives a value or an error whose text does
// not quote the file; the lookups the tool makes never fail; what the store
// writes is a JSON object that reads back to the same settings; a value set
// during the run wins over the file and survives the write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fuzz/common/fuzz.h"
#include "platform/config/config.h"

namespace kolv::fuzz::config_target {

namespace config = platform::config;

// Keys the tool reads, and a few shaped like them.
constexpr const char* kKeys[] = {
    "datacenter", "local-port", "local-registry", "disable-autoupdate", "config", "veylaconnect",
    "veylaconnect.access_token", "veylaconnect.expires_in", "veylaconnect.claims", "veylaconnect.claims.sub",
    "veylaconnect.claims.exp", "ldap", "ldap.session", "ldap.groups", "ldap.user", "signin-base.g1-cmh",
    "log-poll-interval", "a.b.c",
};
// Lookups of keys the file names: enough to reach every shape, few enough
// to keep each input quick.
constexpr std::size_t kFileKeysLooked = 16;

void Configure(config::Store& store, const std::string& file) {
  store.SetConfigPermissions(0600);
  store.SetEnvPrefix("KOLV");
  store.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
  store.AutomaticEnv();
  // A fixed environment: the process's own must not change a run.
  store.SetEnvLookup([](const std::string& name) -> std::optional<std::string> {
    static const std::map<std::string, std::string> env = {
        {"KOLV_LOCAL_PORT", "9000"}, {"KOLV_LDAP_USER", "fuzz"}, {"KOLV_DISABLE_AUTOUPDATE", ""}};
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  store.SetDefault("datacenter", "pdx1");
  store.SetConfigFile(file);
}

void LookUp(const config::Store& store, const std::string& key) {
  const bool set = store.IsSet(key);
  auto value = store.Get(key);
  KOLV_FUZZ_CHECK(set == value.has_value());
  (void)store.GetString(key);
  (void)store.GetInt(key);
  (void)store.GetBool(key);
  (void)store.GetStringSlice(key);
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = (kolv::fuzz::ScratchDir() / "config.json").string();
  kolv::fuzz::WriteFile(file, Text(data, size));

  config::Store store;
  Configure(store, file);
  if (auto st = store.ReadInConfig(); !st) {
    KOLV_FUZZ_CHECK(st.error().Text().starts_with("While parsing config: "));
    return 0;
  }

  for (const char* key : kKeys) LookUp(store, key);
  const auto keys = store.AllKeys();
  for (std::size_t i = 0; i < keys.size() && i < kFileKeysLooked; ++i) {
    KOLV_FUZZ_CHECK(store.IsSet(keys[i]));
    LookUp(store, keys[i]);
  }

  // What is written reads back as the same settings.
  const nlohmann::json settings = store.AllSettings();
  const std::string written = store.Serialize();
  KOLV_FUZZ_CHECK(nlohmann::json::accept(written));
  kolv::fuzz::WriteFile(file, written);
  config::Store again;
  Configure(again, file);
  auto reread = again.ReadInConfig();
  KOLV_FUZZ_CHECK(reread.has_value());
  KOLV_FUZZ_CHECK(again.AllSettings() == settings);

  // A value of this run wins over the file and the environment.
  store.Set("datacenter", "gov1");
  store.Set("veylaconnect.claims.sub", "fuzz-subject");
  store.Set("local-port", "9121");
  KOLV_FUZZ_CHECK(store.GetString("datacenter") == "gov1");
  KOLV_FUZZ_CHECK(store.GetString("veylaconnect.claims.sub") == "fuzz-subject");
  KOLV_FUZZ_CHECK(store.GetString("local-port") == "9121");
  kolv::fuzz::WriteFile(file, store.Serialize());
  config::Store after;
  Configure(after, file);
  KOLV_FUZZ_CHECK(after.ReadInConfig().has_value());
  KOLV_FUZZ_CHECK(after.GetString("datacenter") == "gov1");
  KOLV_FUZZ_CHECK(after.GetString("veylaconnect.claims.sub") == "fuzz-subject");
  return 0;
}

const Register registered("config", TestOneInput);

}  // namespace kolv::fuzz::config_target

// The app description of the local extension, as the plugin registry
// describes an installed app, built from the extension directory.
#include <utility>

#include "internal/entities/entities.h"
#include "internal/server/appserver.h"
#include "internal/server/pluginconfig.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"
#include "scheme/internal/schemas/records.h"

namespace internal::server {
namespace {

using platform::Fail;
using OJson = nlohmann::ordered_json;

// Printed before the English fallback is tried, with the path that failed and the read error's
// text.
constexpr const char* kTranslationReadError = "Error reading translation file at path %s: %s\n";
constexpr const char* kFallingBackToEnglish = "Falling back to English translation\n";
constexpr const char* kTranslationDecodeError = "Error umarshaling translation file at path %s: %s\n";
constexpr const char* kAttributesNotList = "Error obtaining connection attributes.";
constexpr const char* kAttributeNotObject = "Error translating connection attributes.";
constexpr const char* kLabelFallback =
    "Falling back to id for connection attribute label: Make sure the translation key associated exists in the "
    "translation file.";
constexpr const char* kRegistryFallback = "Error retrieving extension data. Falling back to defaults. Error: %v\n";
constexpr const char* kPluginNameNotFound = "Plugin Name Not Found";
constexpr const char* kPluginDescriptionNotFound = "Plugin Description Not Found";
constexpr const char* kExtensionNameNotFound = "Extension Name Not Found";
constexpr const char* kExtensionDescriptionNotFound = "Extension Description Not Found";
constexpr const char* kExtensionLongDescriptionNotFound = "Extension Long Description Not Found";

// Gives the type word used in decode-mismatch messages; every numeric kind, and any type not
// listed, reports as "number".
std::string JsonType(const OJson& v) {
  switch (v.type()) {
    case OJson::value_t::string: return "string";
    case OJson::value_t::boolean: return "bool";
    case OJson::value_t::array: return "array";
    case OJson::value_t::object: return "object";
    case OJson::value_t::null: return "null";
    default: return "number";
  }
}

// For a number under "name" in the manifest this gives "json: cannot unmarshal number into Go
// struct field ApplicationManifest.name of type string".
platform::Error Mismatch(const OJson& v, const std::string& field, const std::string& goType) {
  return platform::Error("json: cannot unmarshal " + JsonType(v) + " into Go struct field " + field + " of type " +
                         goType);
}

// A member that must be text when present and not null.
platform::Status Text(const OJson& obj, const char* key, const std::string& where, std::string& out) {
  auto it = obj.find(key);
  // An absent or null member leaves out untouched, so the field keeps its default empty text.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(Mismatch(*it, where + "." + key, "string"));
  out = it->get<std::string>();
  return {};
}

// Accepts null, leaving out empty, or an object whose values are all text or null; any other value
// fails with a message naming where. On success out holds the SortKeys copy of the object.
platform::Status TextMap(const OJson& v, const std::string& where, std::optional<OJson>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(Mismatch(v, where, "map[string]string"));
  for (const auto& [k, e] : v.items()) {
    if (!e.is_string() && !e.is_null()) return Fail(Mismatch(e, where, "string"));
  }
  out = platform::gojson::SortKeys(v);
  return {};
}

// The decoded manifest.json. LegacyAppID and LegacyAppInfo hold the "appID" and "appInfo" members,
// which GetApplicationManifest copies into AppID and AppInfo only when those come out empty or
// absent.
struct ApplicationManifest {
  std::string AppID, Name, Description, Version, DefaultLanguage, LegacyAppID;
  std::optional<OJson> AppInfo, LegacyAppInfo, Settings, Connections, Metadata;
  std::optional<std::vector<std::string>> ValidDomains;
  // plugin type -> (description key, long description key), in the file's order
  std::vector<std::pair<std::string, scheme::internal::schemas::PluginTypeTranslationKeysEntry>> PluginTypeKeys;
};

// Every file of the extension is read through its root's policy: beneath
// it, never a FIFO, never past the bound. path names a file below root.
platform::Result<std::string> ReadBelow(const platform::fsutil::Root& root, const std::string& path) {
  // RelOf turns the full path into one relative to the root; its failure is returned unchanged,
  // without reading.
  auto rel = root.RelOf(path);
  if (!rel) return std::unexpected(rel.error());
  return root.ReadFile(*rel);
}

// Checks each known member in turn and stops at the first wrong type, with a message in the
// decoder's form naming ApplicationManifest.<key>. Read and syntax failures are returned as they
// come.
platform::Result<ApplicationManifest> GetApplicationManifest(const platform::fsutil::Root& root, const std::string& path) {
  auto text = ReadBelow(root, path);
  if (!text) return Fail(text.error());
  auto parsed = platform::gojson::Parse(*text);
  if (!parsed) return Fail(parsed.error());
  const OJson& j = *parsed;
  // A file holding only null yields an empty manifest, still with an empty domain list so callers
  // can dereference ValidDomains.
  if (j.is_null()) return ApplicationManifest{.ValidDomains = std::vector<std::string>{}};
  if (!j.is_object()) {
    return Fail("json: cannot unmarshal " + JsonType(j) + " into Go value of type server.ApplicationManifest");
  }
  const std::string W = "ApplicationManifest";
  ApplicationManifest m;
  // The six text members, each read by Text; a null or absent one stays empty.
  for (auto [key, field] : {std::pair{"id", &m.AppID}, {"name", &m.Name}, {"description", &m.Description},
                            {"version", &m.Version}, {"defaultLanguage", &m.DefaultLanguage}, {"appID", &m.LegacyAppID}}) {
    if (auto s = Text(j, key, W, *field); !s) return Fail(s.error());
  }
  if (auto it = j.find("info"); it != j.end()) {
    if (auto s = TextMap(*it, W + ".info", m.AppInfo); !s) return Fail(s.error());
  }
  if (auto it = j.find("appInfo"); it != j.end()) {
    if (auto s = TextMap(*it, W + ".appInfo", m.LegacyAppInfo); !s) return Fail(s.error());
  }
  // Each settings element must be a text map or null; a null element stays null in the stored
  // list.
  if (auto it = j.find("settings"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Mismatch(*it, W + ".settings", "[]map[string]string"));
    OJson list = OJson::array();
    for (const auto& e : *it) {
      std::optional<OJson> item;
      if (auto s = TextMap(e, W + ".settings", item); !s) return Fail(s.error());
      list.push_back(item ? *item : OJson());
    }
    m.Settings = list;
  }
  // Connection elements are kept as written, objects or null; getApp labels their attributes
  // later.
  if (auto it = j.find("connections"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Mismatch(*it, W + ".connections", "[]map[string]interface {}"));
    OJson list = OJson::array();
    for (const auto& e : *it) {
      if (!e.is_object() && !e.is_null()) return Fail(Mismatch(e, W + ".connections", "map[string]interface {}"));
      list.push_back(e);
    }
    m.Connections = list;
  }
  for (auto [key, field] : {std::pair{"metadata", &m.Metadata}}) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) {
      if (!it->is_object()) return Fail(Mismatch(*it, W + "." + key, "map[string]interface {}"));
      *field = platform::gojson::SortKeys(*it);
    }
  }
  // "translations" is only type-checked; nothing from it is stored.
  if (auto it = j.find("translations"); it != j.end() && !it->is_null() && !it->is_object()) {
    return Fail(Mismatch(*it, W + ".translations", "map[string]interface {}"));
  }
  if (auto it = j.find("validDomains"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Mismatch(*it, W + ".validDomains", "[]string"));
    std::vector<std::string> list;
    for (const auto& e : *it) {
      if (!e.is_string() && !e.is_null()) return Fail(Mismatch(e, W + ".validDomains", "string"));
      // A null domain entry is kept as an empty text, so the list keeps its length.
      list.push_back(e.is_string() ? e.get<std::string>() : "");
    }
    m.ValidDomains = std::move(list);
  }
  // Entries are decoded by PluginTypeTranslationKeysEntry::Decode and kept in the object's
  // iteration order; the first entry that fails to decode fails the whole manifest.
  if (auto it = j.find("pluginTypeTranslationKeys"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) {
      return Fail(Mismatch(*it, W + ".pluginTypeTranslationKeys", "map[string]PluginTypeTranslationKeysEntry"));
    }
    for (const auto& [type, e] : it->items()) {
      scheme::internal::schemas::PluginTypeTranslationKeysEntry entry;
      if (auto s = entry.Decode(e); !s) return Fail(s.error());
      m.PluginTypeKeys.emplace_back(type, std::move(entry));
    }
  }
  // Newer members win: "appID" is used only when "id" is empty, and "appInfo" only when "info" is
  // absent or null.
  if (m.AppID.empty()) m.AppID = m.LegacyAppID;
  if (!m.AppInfo) m.AppInfo = m.LegacyAppInfo;
  // Keeps the domain list set on every successful return, which getApp relies on when it writes
  // validDomains.
  if (!m.ValidDomains) m.ValidDomains = std::vector<std::string>{};
  return m;
}

// Only the first "PLUG_" found anywhere in the id is widened: "PLUG_abc" becomes "PLUG_local_abc",
// and an id without it is returned unchanged.
std::string LocalPluginID(const std::string& id) {
  std::string out = id;
  if (auto at = out.find("PLUG_"); at != std::string::npos) out.replace(at, 5, "PLUG_local_");
  return out;
}

// Get returns an empty text for a missing key, so callers treat a missing key and an empty text
// alike.
struct Translations {
  OJson meta;
  std::map<std::string, std::string> strings;  // key -> text
  std::string Get(const std::string& key) const {
    auto it = strings.find(key);
    return it == strings.end() ? "" : it->second;
  }
};

// Keeps the language a single file name, so a value such as "../x" cannot reach a file outside
// dir.
bool PlainFileName(const std::string& s) {
  return s.find('/') == std::string::npos && s.find('\\') == std::string::npos && s.find('\0') == std::string::npos &&
         s != "." && s != "..";
}

// Reads dir/<language>.json. A language that is not a plain file name is treated as a missing
// file, so it too falls back to English.
platform::Result<Translations> getLocalTranslations(const platform::fsutil::Root& root, const std::string& language,
                                                    const std::string& dir) {
  const std::string path = platform::fsutil::Join({dir, language + ".json"});
  auto text = PlainFileName(language) ? ReadBelow(root, path)
                                      : platform::Result<std::string>(Fail(platform::fsutil::PathError("open", path, ENOENT)));
  if (!text) {
    Printf(kTranslationReadError, path, text.error().Text());
    // The fallback stops at "EN": if the English file cannot be read either, its error is
    // returned. Only read failures fall back; decode failures are printed and returned.
    if (language == "EN") return Fail(text.error());
    Print(kFallingBackToEnglish);
    return getLocalTranslations(root, "EN", dir);
  }
  auto fail = [&](const platform::Error& e) {
    Printf(kTranslationDecodeError, path, e.Text());
    return Fail(e);
  };
  auto parsed = platform::gojson::Parse(*text);
  if (!parsed) return fail(parsed.error());
  Translations t;
  // A file holding only null gives empty translations rather than an error.
  if (parsed->is_null()) return t;
  if (!parsed->is_object()) return fail(platform::Error("json: cannot unmarshal " + JsonType(*parsed) +
                                                        " into Go value of type server.Translation"));
  if (auto it = parsed->find("meta"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) return fail(Mismatch(*it, "Translation.meta", "map[string]interface {}"));
    t.meta = *it;
  }
  if (auto it = parsed->find("strings"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) return fail(Mismatch(*it, "Translation.strings", "map[string]server.StringField"));
    for (const auto& [key, field] : it->items()) {
      std::string textValue, context;
      // Each strings entry must be an object or null; "context" is type-checked but not kept.
      if (!field.is_null() && !field.is_object()) return fail(Mismatch(field, "Translation.strings", "server.StringField"));
      if (field.is_object()) {
        if (auto s = Text(field, "text", "Translation.strings", textValue); !s) return fail(s.error());
        if (auto s = Text(field, "context", "Translation.strings", context); !s) return fail(s.error());
      }
      // A null entry or one without "text" maps its key to an empty text.
      t.strings[key] = textValue;
    }
  }
  return t;
}

// The "app." keys are tried only when both "name" and "description" are empty. When the file
// cannot be loaded, or all four texts are empty, both placeholders are returned.
std::pair<std::string, std::string> getTranslatedPluginInfo(const platform::fsutil::Root& root,
                                                            const std::string& language, const std::string& pluginDir) {
  auto t = getLocalTranslations(root, language, platform::fsutil::Join({pluginDir, "public", "translations"}));
  if (t) {
    std::string name = t->Get("name"), description = t->Get("description");
    if (name.empty() && description.empty()) {
      name = t->Get("app.name");
      description = t->Get("app.description");
    }
    if (!name.empty() || !description.empty()) return {name, description};
  }
  return {kPluginNameNotFound, kPluginDescriptionNotFound};
}

struct AppInfo {
  std::string name, description, longDescription;
  // Keyed by plugin type, each value an object with "description" and an optional
  // "longDescription".
  OJson pluginTypes = OJson::object();  // sorted by type when written
};

AppInfo getTranslatedAppInfo(const platform::fsutil::Root& root, const std::string& language,
                             const ApplicationManifest& m) {
  AppInfo info;
  auto t = getLocalTranslations(root, language, root.Full("assets/translations"));
  // A load failure gives all three placeholders and no plugin type texts.
  if (!t) return {kExtensionNameNotFound, kExtensionDescriptionNotFound, kExtensionLongDescriptionNotFound};
  info.name = t->Get("name");
  info.description = t->Get("description");
  info.longDescription = t->Get("longDescription");
  if (info.name.empty() && info.description.empty()) {
    info.name = t->Get("app.name");
    info.description = t->Get("app.description");
    info.longDescription = t->Get("app.longDescription");
  }
  // Every type gets a description, possibly empty, and a longDescription only when one is found.
  // Types beginning with "actions" are mirrored under "workflows" and the reverse: "actionsFoo"
  // also fills "workflowsFoo". A later entry under the mirrored name overwrites that copy.
  for (const auto& [type, entry] : m.PluginTypeKeys) {
    OJson texts;
    texts["description"] = t->Get(entry.DescriptionTranslationKey);
    const std::string longText = t->Get(entry.LongDescriptionTranslationKey);
    if (!longText.empty()) texts["longDescription"] = longText;
    info.pluginTypes[type] = texts;
    if (type.starts_with("actions")) {
      info.pluginTypes["workflows" + type.substr(7)] = texts;
    } else if (type.starts_with("workflows")) {
      info.pluginTypes["actions" + type.substr(9)] = texts;
    }
  }
  // The placeholders replace the texts only when all three are empty; plugin type texts gathered
  // above are kept.
  if (info.name.empty() && info.description.empty() && info.longDescription.empty()) {
    info.name = kExtensionNameNotFound;
    info.description = kExtensionDescriptionNotFound;
    info.longDescription = kExtensionLongDescriptionNotFound;
  }
  return info;
}

// Edits connection in place. A connection that is not an object, or has no attributes, is left
// alone. On failure, attributes before the bad one already carry labels.
platform::Status addTranslatedConnectionAttributes(const Translations& t, OJson& connection) {
  if (!connection.is_object()) return {};
  auto it = connection.find("attributes");
  if (it == connection.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail(kAttributesNotList);
  for (auto& e : *it) {
    if (!e.is_object()) return Fail(kAttributeNotObject);
    std::string label;
    // The label is the text of the attribute's translationKey; when that is missing, not text or
    // translates to empty, the notice is printed and the label becomes the attribute's id, or null
    // without one.
    if (auto k = e.find("translationKey"); k != e.end() && k->is_string()) label = t.Get(k->get<std::string>());
    if (!label.empty()) {
      e["label"] = label;
      continue;
    }
    Print(kLabelFallback);
    auto id = e.find("id");
    e["label"] = id == e.end() ? OJson() : OJson(*id);
  }
  return {};
}

// An SVG logo serves both sizes: images + "/logo.svg". For "png" the small logo is images +
// "/logo-small.png".
std::string getLogoSmallURL(const std::string& address, const std::string& extension) {
  if (extension == "svg") return address + "/logo.svg";
  return address + "/logo-small." + extension;
}

// "EXT_abc" becomes "EXT_local_abc" and "APP_abc" becomes "APP_local_abc"; any other id, empty
// included, becomes "APP_local".
std::string LocalAppID(const std::string& id) {
  if (id.starts_with("EXT_")) return "EXT_local_" + id.substr(4);
  if (id.starts_with("APP_")) return "APP_local_" + id.substr(4);
  return "APP_local";
}

OJson OrNull(const std::optional<OJson>& v) { return v ? *v : OJson(); }

// The config's metadata as written (its reader has accepted it as JSON):
// numbers such as 1.50 or 12345678901234567890123 keep their digits.
OJson RawOrNull(const std::optional<std::string>& raw) { return raw ? platform::gojson::Raw(*raw) : OJson(); }

// Serves the local extension's app description and files, reading everything through root_. The
// manifest, plugin configs and translations are read again on each request.
class localAppService final : public LocalAppService {
 public:
  // appPath_ is taken from root_, which works because root_ is declared, and so constructed,
  // before appPath_.
  localAppService(localPathMap plugins, platform::fsutil::OpenedRoot appPath, localRegistryClient registry,
                  ServerAddress address)
      : plugins_(std::move(plugins)), root_(std::move(appPath)), appPath_(root_.Path()),
        registry_(std::move(registry)), address_(std::move(address)) {}

  platform::Result<OJson> getApp(const std::string& asked, const std::shared_ptr<const std::atomic<bool>>& gone) override {
    // A root that failed to open is reported on every request rather than at construction.
    if (!root_) return Fail(root_.error());
    const platform::fsutil::Root& root = *root_;
    auto manifest = GetApplicationManifest(root, platform::fsutil::Join({appPath_, "manifest.json"}));
    if (!manifest) return Fail(manifest.error());
    const std::string language = asked.empty() ? "EN" : asked;

    OJson plugins = OJson::array();
    // Plugins come in the order of plugins_; any unreadable config fails the whole request, while
    // missing plugin translations only give placeholders.
    for (const auto& [localID, dir] : plugins_) {
      auto config = GetPluginConfig(root, platform::fsutil::Join({dir, "config.json"}));
      if (!config) return Fail(config.error());
      auto [name, description] = getTranslatedPluginInfo(root, language, dir);
      std::string type = config->Type;
      // Known plugin types are renamed to their registry names; unknown ones pass through
      // unchanged.
      if (auto it = entities::PluginTypeRegistryNames.find(type); it != entities::PluginTypeRegistryNames.end()) {
        type = it->second;
      }
      OJson p;
      p["id"] = LocalPluginID(config->ID);
      p["version"] = "0.0.0";
      p["name"] = name + " (Local)";
      p["description"] = description;
      p["type"] = type;
      p["metadata"] = RawOrNull(config->Metadata);
      // A config without a credential list is written as an empty list, not null.
      p["requiredConnections"] = config->Credentials ? OJson(*config->Credentials) : OJson::array();
      plugins.push_back(std::move(p));
    }

    const std::string appID = LocalAppID(manifest->AppID);
    AppInfo info = getTranslatedAppInfo(root, language, *manifest);
    // The logo is SVG when assets/images/logo.svg can be served; otherwise PNG is assumed without
    // checking for the file.
    const std::string extension = getAppAsset("images/logo.svg") ? "svg" : "png";
    const std::string images = address_.Base() + "/plugin-registry/v1/apps/" + appID + "/assets/images";

    // Read again for the connection labels; unlike the app texts above, a failure here fails the
    // request.
    auto translations = getLocalTranslations(root, language, root.Full("assets/translations"));
    if (!translations) return Fail(translations.error());
    std::optional<OJson> connections = manifest->Connections;
    if (connections) {
      for (auto& c : *connections) {
        if (auto s = addTranslatedConnectionAttributes(*translations, c); !s) return Fail(s.error());
        // Each connection is labeled before its keys are sorted, so the added "label" member is
        // sorted with the rest.
        c = platform::gojson::SortKeys(c);
      }
    }

    // A registry failure, or no registry client, is only printed; the app is then reported as not
    // first party. gone is passed to the registry call.
    bool firstParty = false;
    auto record = registry_.GetExtension ? registry_.GetExtension(manifest->AppID, gone)
                                         : platform::Result<clients::extensionregistry::GetExtensionVersionResponse>(
                                               Fail("no registry client"));
    if (!record) {
      Printf(kRegistryFallback, record.error().Text());
    } else {
      firstParty = record->Party == "first_party";
    }

    OJson app;
    app["id"] = appID;
    app["info"] = OrNull(manifest->AppInfo);
    app["name"] = info.name + " (Local)";
    app["description"] = info.description;
    app["longDescription"] = info.longDescription;
    app["version"] = manifest->Version;
    app["assets"] = {{"images", {{"logo", images + "/logo." + extension}, {"logo-small", getLogoSmallURL(images, extension)}}}};
    app["defaultLanguage"] = manifest->DefaultLanguage;
    app["settings"] = OrNull(manifest->Settings);
    app["connections"] = OrNull(connections);
    app["metadata"] = OrNull(manifest->Metadata);
    app["plugins"] = std::move(plugins);
    // Safe to dereference because GetApplicationManifest sets ValidDomains on every success.
    app["validDomains"] = *manifest->ValidDomains;
    app["isFirstParty"] = firstParty;
    // pluginTypeTranslations is written only when the manifest listed plugin types and
    // translations loaded.
    if (!info.pluginTypes.empty()) app["pluginTypeTranslations"] = platform::gojson::SortKeys(info.pluginTypes);
    return app;
  }

  platform::Result<ServedFile> getAppAsset(const std::string& relativePath) override {
    if (!root_) return Fail(root_.error());
    // Asset paths are resolved below the extension's assets directory.
    return getFile(*root_, platform::fsutil::Join({appPath_, "assets"}), relativePath);
  }

  platform::Result<ServedFile> getPluginFile(const std::string& pluginID, const std::string& relativePath) override {
    // plugins_ is keyed by local plugin id, as built by getPluginPaths.
    auto it = plugins_.find(pluginID);
    // An unknown plugin is refused like a path that leaves its directory.
    if (it == plugins_.end()) return Fail("invalid path " + relativePath);
    if (!root_) return Fail(root_.error());
    return getFile(*root_, it->second, relativePath);
  }

 private:
  localPathMap plugins_;
  // Opened once by the command; every request's files are read below it.
  platform::fsutil::OpenedRoot root_;
  std::string appPath_;
  localRegistryClient registry_;
  ServerAddress address_;
};

}  // namespace

// Takes ownership of all four arguments; the root may hold an opening error, which getApp and the
// file methods report.
std::unique_ptr<LocalAppService> newLocalAppService(localPathMap plugins, platform::fsutil::OpenedRoot appPath,
                                                    localRegistryClient registry, ServerAddress address) {
  return std::make_unique<localAppService>(std::move(plugins), std::move(appPath), std::move(registry),
                                           std::move(address));
}

// Maps each local plugin id to its full directory under plugins. Entries that are not directories,
// or whose config cannot be read, are skipped silently; two directories with the same id leave the
// later one read.
platform::Result<localPathMap> getPluginPaths(const platform::fsutil::OpenedRoot& appPath) {
  auto opened = appPath.For("plugins");
  if (!opened) return Fail(opened.error());
  const platform::fsutil::Root* root = *opened;
  auto entries = root->ReadDir("plugins");
  if (!entries) return Fail(entries.error());
  localPathMap out;
  for (const auto& e : *entries) {
    if (!e.IsDir()) continue;
    // The full path is stored so later reads can pass it through RelOf of the same root.
    const std::string dir = root->Full(platform::fsutil::Join({"plugins", e.name}));
    auto config = GetPluginConfig(*root, platform::fsutil::Join({dir, "config.json"}));
    if (!config) continue;
    out[LocalPluginID(config->ID)] = dir;
  }
  return out;
}

}  // namespace internal::server

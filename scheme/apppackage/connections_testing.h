#pragma once
// Test helpers of the package rules: small in-memory packages and findings
// as "<severity>: <text>" lines.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include "platform/fsutil/root.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/checks.h"
#include "scheme/apppackage/findings.h"

namespace scheme::apppackage::testing {

using Json = nlohmann::ordered_json;

// A manifest with the required keys filled in where the given object lacks
// them.
inline Json ManifestJson(Json fields) {
  Json m = {{"id", "EXT_3f1c2d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f"},
            {"info", {{"privacyUrl", "https://x.example/p"}, {"termsUrl", "https://x.example/t"}}},
            {"version", "1.0.0"}};
  for (auto& [k, v] : fields.items()) m[k] = v;
  return m;
}

class PackageBuilder {
 public:
  explicit PackageBuilder(Json manifest = Json::object()) {
    internal::schemas::ExternalExtensionManifest decoded;
    auto s = decoded.Decode(ManifestJson(std::move(manifest)));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    pkg_.ExternalExtensionManifest = std::move(decoded);
    pkg_.ExtensionTranslations.emplace();
  }
  PackageBuilder& Plugin(const std::string& dir, Json config) {
    if (!config.contains("type")) config["type"] = "actions_task";
    if (!config.contains("id")) config["id"] = dir;
    internal::schemas::ExternalPluginConfig decoded;
    auto s = decoded.Decode(config);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    pkg_.PluginConfigs[dir] = std::move(decoded);
    return *this;
  }
  // A translation file: its further "strings" entries as key to text.
  PackageBuilder& Language(const std::string& code, const std::map<std::string, std::string>& strings) {
    Json s = {{"name", {{"text", "N"}}}, {"description", {{"text", "D"}}}};
    for (const auto& [k, v] : strings) s[k] = {{"text", v}};
    internal::schemas::ExtensionTranslations decoded;
    auto st = decoded.Decode(Json{{"meta", Json::object()}, {"strings", s}});
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    (*pkg_.ExtensionTranslations)[code] = std::move(decoded);
    return *this;
  }
  // The extension root, opened as the reader opens it: the checks reach
  // its files through it.
  PackageBuilder& Root(const std::string& root) {
    pkg_.Path = root;
    auto opened = platform::fsutil::Root::Open(root, "the extension root");
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().Text());
    dir_ = opened ? std::make_shared<const platform::fsutil::Root>(std::move(*opened)) : nullptr;
    pkg_.Dir = dir_.get();
    return *this;
  }
  const scheme::AppPackage& Get() const { return pkg_; }
  operator const scheme::AppPackage&() const { return pkg_; }  // NOLINT

 private:
  scheme::AppPackage pkg_;
  std::shared_ptr<const platform::fsutil::Root> dir_;
};

// A builder over a manifest given as a braced JSON object.
inline PackageBuilder Package(Json manifest = Json::object()) { return PackageBuilder(std::move(manifest)); }

// Every member of the findings as "Error: ...", "Warning: ..." or
// "plain: ..." (no severity), groups spread.
inline std::vector<std::string> Lines(const MaybeError& e) {
  std::vector<std::string> out;
  for (const auto& f : Flatten(e)) {
    auto severity = SeverityOf(f);
    out.push_back((severity ? String(*severity) : std::string("plain")) + ": " + f.Text());
  }
  return out;
}

// The flattened connections of a package whose flattening must succeed.
inline Connections Flat(const scheme::AppPackage& pkg) {
  auto list = flattenConnections(pkg);
  EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().Text());
  return list ? *list : Connections{};
}

// The line of a missing-translation Error of one language.
inline std::string Missing(const std::string& lang, const std::string& key, const std::string& label) {
  return "Error: /assets/translations/" + lang + ".json: strings: Missing required translation \"" + key +
         "\", as specified by " + label;
}

}  // namespace scheme::apppackage::testing

/*
 * Renames translation files between legacy ("monolith") and BCP-47 names below an opened root. The
 * plugin renamer looks codes up in a shared table built from languagemapper's pairs, skipping "pb"
 * and "ri-GI", and it stops at the first failed rename. The migration path instead uses
 * languagemapper's legacy-to-BCP-47 map directly, turns every failure into a warning and keeps
 * going. migrateTranslations runs that migration over the assets directory and then over each
 * configured plugin.
 */
#include "scheme/apppackage/translation_files.h"

#include <map>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "scheme/languagemapper/languagemapper.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;

constexpr std::string_view kJSON = ".json";

// The pairs the reader renames by: all but "pb" and "ri-GI", whose files it
// leaves alone.
struct RenameTable {
  std::map<std::string, std::string, std::less<>> to_legacy, to_bcp47;
  RenameTable() {
    for (const auto& p : languagemapper::Pairs()) {
      // Skipping these leaves both directions of the table without their entries, so their files
      // keep their names under either target.
      if (p.bcp47 == "pb" || p.bcp47 == "ri-GI") continue;
      to_legacy.emplace(p.bcp47, p.legacy);
      to_bcp47.emplace(p.legacy, p.bcp47);
    }
  }
};

const RenameTable& renameTable() {
  // Built once on first call and then shared by every lookup.
  static const RenameTable t;
  return t;
}

std::string_view TrimJSON(std::string_view name) {
  // Only a lowercase ".json" suffix is removed, so "FR.JSON" comes back unchanged.
  if (name.ends_with(kJSON)) name.remove_suffix(kJSON.size());
  return name;
}

}  // namespace

std::string getMirroredTranslationFileName(std::string_view code, std::string_view target) {
  // Example: code "zh-Hans" with target "monolith" is found in to_legacy and yields "ZH-S". With
  // target "bcp47", "zh-Hans" is not in to_bcp47 and comes back as it is.
  const auto& table = target == "monolith" ? renameTable().to_legacy : renameTable().to_bcp47;
  auto it = table.find(code);
  return it == table.end() ? std::string(code) : it->second;
}

platform::Status updatePluginTranslationsLanguageCodeStandard(const fs::Root& root, std::string_view target) {
  // Listed level by level rather than globbed, so that pattern characters in
  // the root are only characters of a name; every level is reached through
  // the root's descriptor, so a link leading out of the extension is never
  // followed (a plugin that is such a link is left alone). Unlistable levels
  // hold no files.
  const fs::Root* dir = &root;
  auto plugins = dir->ReadDir("plugins");
  if (!plugins) return {};
  for (const auto& plugin : *plugins) {
    const std::string rel = fs::Join({"plugins", plugin.name, "public/translations"});
    auto files = dir->ReadDir(rel);
    if (!files) continue;
    for (const auto& file : *files) {
      if (!file.name.ends_with(kJSON)) continue;
      const std::string_view code = TrimJSON(file.name);
      const std::string mirrored = getMirroredTranslationFileName(code, target);
      // Codes that are already in the target standard, or that are unknown, mirror to themselves
      // and need no rename.
      if (mirrored == code) continue;
      if (auto renamed = dir->RenameNoReplace(rel, file.name, mirrored + std::string(kJSON)); !renamed) return renamed;
    }
  }
  return {};
}

MaybeError migrateTranslationsFromMonolithToBcp47(const fs::Root& root, const std::string& dir) {
  auto entries = root.ReadDir(dir);
  if (!entries) {
    return NewWarning(entries.error().Text(), "/" + Quoted(dir) + ": There was an OS error when reading the directory.");
  }
  MaybeError findings;
  const auto& to_bcp47 = languagemapper::LegacyToBCP47();
  for (const auto& entry : *entries) {
    // Directories are skipped even when named like "sub.json", and only an exact ".json" extension
    // counts.
    if (entry.IsDir() || fs::Ext(entry.name) != kJSON) continue;
    const std::string code(TrimJSON(entry.name));
    const std::string old_rel = fs::Join({dir, entry.name});
    auto it = to_bcp47.find(code);
    // Unmapped codes, including names already in BCP-47 such as "en", are reported as warnings
    // rather than skipped silently.
    if (it == to_bcp47.end()) {
      findings = Append(std::move(findings),
                        NewWarning("/" + Quoted(old_rel) + ": The language code " + platform::gofmt::Quote(code) +
                                   " does not have a BCP-47 equivalent."));
      continue;
    }
    const std::string new_name = it->second + std::string(kJSON);
    auto renamed = root.RenameNoReplace(dir, entry.name, new_name);
    // A failed rename, for example onto an existing file, is recorded and the loop continues with
    // the next entry.
    if (!renamed) {
      findings = Append(std::move(findings),
                        NewWarning(renamed.error().Text(), "/" + Quoted(old_rel) + ": There was an OS error attempting to rename the file to " +
                                                               platform::gofmt::Quote(fs::Join({dir, new_name})) + "."));
    }
  }
  return findings;
}

MaybeError migrateTranslations(const fs::Root& root, const scheme::AppPackage& package) {
  MaybeError findings = migrateTranslationsFromMonolithToBcp47(root, "assets/translations");
  // Only plugins named in PluginConfigs are visited. A plugin without a translations directory
  // adds a read warning instead of stopping the others.
  for (const auto& [name, config] : package.PluginConfigs) {
    findings = Append(std::move(findings),
                      migrateTranslationsFromMonolithToBcp47(root, fs::Join({"plugins", name, "public/translations"})));
  }
  return findings;
}

}  // namespace scheme::apppackage

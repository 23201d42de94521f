/*
 * Finds an extension's translation directories and reads which namespaces each takes from its
 * English file. It then pulls those namespaces from the localization client and merges the strings
 * into one JSON file per language in each directory. All file access goes through the OpenedRoot's
 * Root, whose OutsideRoot errors mark a path leading out of the extension; such paths are logged
 * and skipped, and they don't fail the pull. Pull runs the steps in order: collectNamespacePaths
 * (built on findTranslationDirectories and readTranslationFile), choosing namespaces, the fetch,
 * optional mapping to legacy codes, then updateTranslationFiles.
 */
#include "internal/controller/translation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"
#include "scheme/languagemapper/languagemapper.h"

namespace internal::controller {
namespace {

namespace fs = std::filesystem;
using platform::gofmt::Sprintf;

// The join is normalised lexically, without touching the disk, so "x/../y" becomes "y" and links
// are not followed.
std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).lexically_normal().string(); }

// path (made by joining root and a relative path) relative to root again.
std::string relativeTo(const std::string& root, const std::string& path) {
  // An empty root stands for the current directory; the result is the relative form that Root
  // methods take.
  return fs::path(path).lexically_relative(fs::path(root.empty() ? "." : root).lexically_normal()).string();
}

// English files that name a directory's namespaces, in the order tried.
const char* const kEnglishFiles[] = {"en.json", "EN.json"};

// Splits on commas without trimming and drops empty pieces: "a,,b" gives a and b, "a, b" gives "a"
// and " b", and "" gives nothing.
std::vector<std::string> splitNamespaces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets the piece after the last comma be taken; a trailing comma then adds nothing.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

platform::Error ErrNoNamespacesFound() {
  // The NoNamespacesFound payload lets IsNoNamespacesFound recognise the error whatever its text.
  return platform::Error("controller: no namespaces found").With(NoNamespacesFound{});
}

bool IsNoNamespacesFound(const platform::Error& err) { return platform::Is<NoNamespacesFound>(err); }

platform::Result<std::vector<std::string>> findTranslationDirectories(const platform::fsutil::OpenedRoot& opened,
                                                                      std::vector<platform::Error>* skipped) {
  std::vector<std::string> dirs;
  const std::string& extensionRoot = opened.Path();
  const platform::fsutil::Root* root = opened.Get();
  // A directory reached through a link that leaves the extension is never
  // read or written.
  auto keep = [&](const std::string& rel, bool always) {
    if (root) {
      auto info = root->Stat(rel);
      if (!info && platform::Is<platform::fsutil::OutsideRoot>(info.error())) {
        if (skipped != nullptr) skipped->push_back(info.error());
        return;
      }
      if (!info && !always) return;
    } else if (!always) {
      return;
    }
    dirs.push_back(join(extensionRoot, rel));
  };
  keep("assets/translations", true);
  if (!root) return dirs;
  // A plugins directory that is missing or otherwise unreadable just ends the search; one failing
  // with OutsideRoot falls through to ReadDir, whose OutsideRoot failure goes to skipped.
  if (auto info = root->Stat("plugins"); !info && !platform::Is<platform::fsutil::OutsideRoot>(info.error())) {
    return dirs;
  }
  auto entries = root->ReadDir("plugins");
  if (!entries) {
    if (platform::Is<platform::fsutil::OutsideRoot>(entries.error())) {
      if (skipped != nullptr) skipped->push_back(entries.error());
      return dirs;
    }
    // Any other listing failure aborts with a fixed message, without the underlying error.
    return platform::Fail("failed to read plugins directory contents");
  }
  for (const auto& entry : *entries) {
    // Only directories are searched; each plugin's translation path is kept only if it exists
    // below the root.
    if (!entry.IsDir()) continue;
    keep("plugins/" + entry.name + "/public/translations", false);
  }
  return dirs;
}

namespace {

platform::Result<entities::Translation> decodeTranslation(platform::Result<std::string> bytes,
                                                          entities::Translation* partial) {
  if (!bytes) {
    platform::Error err = bytes.error();
    // A missing file is tagged TranslationFileMissing so updateTranslationFiles can start a new
    // file instead of failing.
    if (platform::fsutil::IsNotExist(err)) err.With(TranslationFileMissing{});
    return platform::Fail(std::move(err));
  }
  auto json = platform::gojson::Parse(*bytes);
  if (!json) return platform::Fail(json.error());
  entities::Translation t;
  // JSON syntax errors give no partial; a failure in FromJSON hands back what t held at that
  // point.
  if (auto st = entities::FromJSON(*json, t); !st) {
    if (partial) *partial = std::move(t);
    return platform::Fail(st.error());
  }
  return t;
}

}  // namespace

platform::Result<entities::Translation> readTranslationFile(const platform::fsutil::Root& root, const std::string& rel,
                                                            entities::Translation* partial) {
  return decodeTranslation(root.ReadFile(rel), partial);
}

std::pair<NamespacePaths, std::vector<platform::Error>> collectNamespacePaths(
    const platform::fsutil::OpenedRoot& opened, std::vector<platform::Error>* skipped) {
  NamespacePaths paths;
  std::vector<platform::Error> errs;
  const std::string& extensionRoot = opened.Path();
  auto dirs = findTranslationDirectories(opened, skipped);
  // A failed directory search is returned as the only error, with no paths.
  if (!dirs) {
    errs.push_back(dirs.error());
    return {std::move(paths), std::move(errs)};
  }
  // Read only beneath the extension root: without it nothing is read.
  const platform::fsutil::Root* root = opened.Get();
  if (root == nullptr) {
    errs.push_back(opened.error());
    return {std::move(paths), std::move(errs)};
  }
  for (const auto& dir : *dirs) {
    // The placeholder is always replaced, since kEnglishFiles has two names; when both reads fail,
    // the error kept is the one from EN.json, the last name tried.
    platform::Result<entities::Translation> english = platform::Fail("");
    for (const char* name : kEnglishFiles) {
      // Made relative again because Root methods take paths below the root.
      english = readTranslationFile(*root, relativeTo(extensionRoot, join(dir, name)));
      if (english) break;
    }
    if (!english) {
      errs.push_back(english.error());
      continue;
    }
    auto it = english->Meta.find("namespace");
    // A file without a namespace entry gives no names and its directory is left out;
    // "common,errors" would list two namespaces for that directory.
    std::vector<std::string> names = splitNamespaces(it == english->Meta.end() ? "" : it->second);
    if (!names.empty()) paths.emplace_back(dir, std::move(names));
  }
  return {std::move(paths), std::move(errs)};
}

bool isPlainLanguageCode(const std::string& code) {
  // "..", "en/US" and "en.json" all fail, since neither "." nor "/" is allowed.
  if (code.empty()) return false;
  for (unsigned char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

platform::Status TranslationController::Pull(const platform::fsutil::OpenedRoot& extensionRoot,
                                             const std::vector<std::string>& namespaces, bool standardCodes) const {
  std::vector<platform::Error> skipped;
  auto [paths, errs] = collectNamespacePaths(extensionRoot, &skipped);
  // Skipped directories are only logged; errs, such as a directory without a readable English
  // file, stop the pull before anything is fetched.
  for (const auto& err : skipped) Logger->Infof("%v; skipping translation", err);
  if (!errs.empty()) {
    for (const auto& err : errs) Logger->Infof("- %v", err);
    return platform::Fail("error identifying translation namespace paths");
  }

  std::vector<std::string> wanted = namespaces;
  // Without given namespaces each listed one is used once, in first-seen order: directories
  // listing [a,b] and [b,c] give a, b, c.
  if (wanted.empty()) {
    std::set<std::string> seen;
    for (const auto& [dir, names] : paths) {
      for (const auto& name : names) {
        if (seen.insert(name).second) wanted.push_back(name);
      }
    }
  }
  if (wanted.empty()) {
    Logger->Infof("%v", Sprintf("Error: %v %v", "No namespaces were found.",
                                "Run 'kolv update translations --help' to learn about configuring namespaces for "
                                "translations."));
    return platform::Fail(ErrNoNamespacesFound());
  }

  // One fetch covers every wanted namespace for all directories.
  auto pulled = Client->GetTranslations(wanted);
  if (!pulled) {
    platform::Error err(Sprintf("Error: %v %v", Sprintf("Trouble pulling translation files: %v.", pulled.error()),
                                "Try running command again."));
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }

  clients::localization::Translations translations;
  if (standardCodes) {
    translations = std::move(*pulled);
  } else {
    const auto& legacy = scheme::languagemapper::BCP47ToLegacy();
    // Two codes that meet in one legacy code: the first in code order stays.
    for (auto& [code, byNamespace] : *pulled) {
      // Codes with no legacy form keep their own code.
      auto it = legacy.find(code);
      translations.try_emplace(it == legacy.end() ? code : it->second, std::move(byNamespace));
    }
  }
  return updateTranslationFiles(translations, paths, extensionRoot);
}

platform::Status TranslationController::updateTranslationFiles(const clients::localization::Translations& pulled,
                                                               const NamespacePaths& paths,
                                                               const platform::fsutil::OpenedRoot& opened) const {
  // Every file is reached through the extension root's descriptor: a link
  // that leaves it is never read or written, a link inside is written at its
  // target.
  const std::string& extensionRoot = opened.Path();
  const platform::fsutil::Root* root = opened.Get();
  if (root == nullptr) {
    Logger->Infof("%v", opened.error());
    return platform::Fail(opened.error());
  }
  int unwritten = 0;
  for (const auto& [language, byNamespace] : pulled) {
    // The code becomes a file name: it must stay one plain name.
    if (!isPlainLanguageCode(language)) {
      Logger->Infof("%q: not a valid language code; skipping translation", language);
      continue;
    }
    for (const auto& [dir, names] : paths) {
      const std::string path = join(dir, language + ".json");
      const std::string rel = relativeTo(extensionRoot, path);
      entities::Translation file;
      // An existing file is merged into, so keys absent from the pull keep their text.
      if (auto read = readTranslationFile(*root, rel)) {
        file = std::move(*read);
      } else if (platform::Is<platform::fsutil::OutsideRoot>(read.error())) {
        Logger->Infof("%v; skipping translation", read.error());
        continue;
      } else if (!platform::Is<TranslationFileMissing>(read.error())) {
        Logger->Infof("unable to read translation file at %s", path);
        return platform::Fail(read.error());
      }

      bool applied = false;
      // The first namespace listed is applied last, so its text wins.
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        auto ns = byNamespace.find(*name);
        if (ns == byNamespace.end()) continue;
        applied = true;
        for (const auto& [key, text] : ns->second) file.Strings[key].Text = text;
      }
      // A file is written, or created, only when at least one of this directory's namespaces came
      // back for this language.
      if (!applied) continue;

      // Encoded with four-space indentation and no prefix.
      auto encoded = platform::gojson::MarshalIndent(entities::ToJSON(file), "", "    ");
      if (!encoded) {
        Logger->Infof("%s: failed to prepare translations for writing; skipping translation", path);
        ++unwritten;
        continue;
      }
      // A failed write is counted and the remaining files still go on; the count becomes one error
      // after the loop.
      if (auto st = root->WriteFile(rel, *encoded, 0644); !st) {
        Logger->Infof("%s: failed to write translations for writing; skipping translation", path);
        ++unwritten;
        continue;
      }
    }
  }
  if (unwritten > 0) {
    platform::Error err(Sprintf("Error: %v %v", Sprintf("Trouble writing %d translation file(s).", unwritten),
                                "Try running command again."));
    Logger->Infof("%v", err);
    return platform::Fail(std::move(err));
  }
  return {};
}

}  // namespace internal::controller

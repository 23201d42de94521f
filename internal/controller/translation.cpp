#include "internal/controller/translation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "platform/crypto/crypto.h"
#include "platform/fsutil/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"
#include "scheme/languagemapper/languagemapper.h"

namespace internal::controller {
namespace {

namespace fs = std::filesystem;
using platform::gofmt::Sprintf;

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).lexically_normal().string(); }

// English files that name a directory's namespaces, in the order tried.
const char* const kEnglishFiles[] = {"en.json", "EN.json"};

std::vector<std::string> splitNamespaces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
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
  return platform::Error("controller: no namespaces found").With(NoNamespacesFound{});
}

bool IsNoNamespacesFound(const platform::Error& err) { return platform::Is<NoNamespacesFound>(err); }

platform::Result<std::vector<std::string>> findTranslationDirectories(const std::string& extensionRoot) {
  std::vector<std::string> dirs{join(extensionRoot, "assets/translations")};
  const std::string plugins = join(extensionRoot, "plugins");
  if (!platform::fsutil::Stat(plugins)) return dirs;
  auto entries = platform::fsutil::ReadDir(plugins);
  if (!entries) return platform::Fail("failed to read plugins directory contents");
  for (const auto& entry : *entries) {
    if (!entry.IsDir()) continue;
    std::string dir = join(extensionRoot, "plugins/" + entry.name + "/public/translations");
    if (platform::fsutil::Stat(dir)) dirs.push_back(std::move(dir));
  }
  return dirs;
}

platform::Result<entities::Translation> readTranslationFile(const std::string& path, entities::Translation* partial) {
  auto bytes = platform::fsutil::ReadFile(path);
  if (!bytes) {
    platform::Error err = bytes.error();
    if (platform::fsutil::IsNotExist(err)) err.With(TranslationFileMissing{});
    return platform::Fail(std::move(err));
  }
  auto json = platform::gojson::Parse(*bytes);
  if (!json) return platform::Fail(json.error());
  entities::Translation t;
  if (auto st = entities::FromJSON(*json, t); !st) {
    if (partial) *partial = std::move(t);
    return platform::Fail(st.error());
  }
  return t;
}

std::pair<NamespacePaths, std::vector<platform::Error>> collectNamespacePaths(const std::string& extensionRoot) {
  NamespacePaths paths;
  std::vector<platform::Error> errs;
  auto dirs = findTranslationDirectories(extensionRoot);
  if (!dirs) {
    errs.push_back(dirs.error());
    return {std::move(paths), std::move(errs)};
  }
  for (const auto& dir : *dirs) {
    platform::Result<entities::Translation> english = platform::Fail("");
    for (const char* name : kEnglishFiles) {
      english = readTranslationFile(join(dir, name));
      if (english) break;
    }
    if (!english) {
      errs.push_back(english.error());
      continue;
    }
    auto it = english->Meta.find("namespace");
    std::vector<std::string> names = splitNamespaces(it == english->Meta.end() ? "" : it->second);
    if (!names.empty()) paths.emplace_back(dir, std::move(names));
  }
  return {std::move(paths), std::move(errs)};
}

bool isPlainLanguageCode(const std::string& code) {
  if (code.empty()) return false;
  for (unsigned char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

platform::Status replaceFile(const std::string& path, const std::string& data, unsigned newMode) {
  const std::string dir = fs::path(path).parent_path().string();
  const std::string base = fs::path(path).filename().string();

  mode_t mode = 0;
  if (auto info = platform::fsutil::Stat(path)) {
    mode = info->perm;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<mode_t>(newMode) & ~mask;
  }

  platform::Result<platform::fsutil::File> tmp = platform::Fail("");
  std::string tmpPath;
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto random = platform::crypto::RandomBytes(6);
    if (!random) return platform::Fail(random.error());
    tmpPath = join(dir.empty() ? "." : dir, "." + base + "." + platform::crypto::HexEncode(*random) + ".tmp");
    tmp = platform::fsutil::CreateExclusive(tmpPath, 0600);
    if (tmp || !platform::fsutil::Exists(tmpPath)) break;
  }
  if (!tmp) return platform::Fail(tmp.error());

  auto fail = [&](platform::Error err) -> platform::Status {
    ::unlink(tmpPath.c_str());
    return platform::Fail(std::move(err));
  };
  if (auto st = tmp->WriteAll(data); !st) return fail(st.error());
  if (::fchmod(tmp->Fd(), mode) != 0) return fail(platform::fsutil::PathError("chmod", tmpPath, errno));
  if (::fsync(tmp->Fd()) != 0) return fail(platform::fsutil::PathError("sync", tmpPath, errno));
  if (auto st = tmp->Close(); !st) return fail(st.error());
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) return fail(platform::fsutil::PathError("rename", path, errno));
  return {};
}

platform::Status TranslationController::Pull(const std::string& extensionRoot,
                                             const std::vector<std::string>& namespaces, bool standardCodes) const {
  auto [paths, errs] = collectNamespacePaths(extensionRoot);
  if (!errs.empty()) {
    for (const auto& err : errs) Logger->Infof("- %v", err);
    return platform::Fail("error identifying translation namespace paths");
  }

  std::vector<std::string> wanted = namespaces;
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
      auto it = legacy.find(code);
      translations.try_emplace(it == legacy.end() ? code : it->second, std::move(byNamespace));
    }
  }
  return updateTranslationFiles(translations, paths);
}

platform::Status TranslationController::updateTranslationFiles(const clients::localization::Translations& pulled,
                                                               const NamespacePaths& paths) const {
  int unwritten = 0;
  for (const auto& [language, byNamespace] : pulled) {
    // The code becomes a file name: it must stay one plain name.
    if (!isPlainLanguageCode(language)) {
      Logger->Infof("%q: not a valid language code; skipping translation", language);
      continue;
    }
    for (const auto& [dir, names] : paths) {
      const std::string path = join(dir, language + ".json");
      entities::Translation file;
      if (auto read = readTranslationFile(path)) {
        file = std::move(*read);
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
      if (!applied) continue;

      auto encoded = platform::gojson::MarshalIndent(entities::ToJSON(file), "", "    ");
      if (!encoded) {
        Logger->Infof("%s: failed to prepare translations for writing; skipping translation", path);
        ++unwritten;
        continue;
      }
      if (auto st = replaceFile(path, *encoded, 0644); !st) {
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

#pragma once
// The translation pull: strings fetched from the translation service are
// merged into the extension's translation files, one file per language in
// every translation directory whose English file names the namespaces it
// takes.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/clients/localization/localization.h"
#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/root.h"

namespace internal::controller {

// Payload of ErrNoNamespacesFound, so callers can recognise it.
struct NoNamespacesFound {};
// "controller: no namespaces found": nothing to fetch, and the reason has
// been logged. `update translations` counts it as success.
platform::Error ErrNoNamespacesFound();
bool IsNoNamespacesFound(const platform::Error& err);

// A translation directory and the namespaces its English file lists, in the
// order written.
using NamespacePaths = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct TranslationController {
  std::shared_ptr<logger> Logger;
  std::shared_ptr<const clients::localization::Client> Client;

  // Pulls the namespaces (all those the English files list when none are
  // given) and writes the languages' files. Without standardCodes the
  // service's BCP-47 codes are turned into the legacy ones first.
  platform::Status Pull(const platform::fsutil::OpenedRoot& extensionRoot, const std::vector<std::string>& namespaces,
                        bool standardCodes) const;

  // Every file is reached below extensionRoot, never through a link that
  // leads out of it (such a file is logged and skipped).
  platform::Status updateTranslationFiles(const clients::localization::Translations& pulled,
                                          const NamespacePaths& paths,
                                          const platform::fsutil::OpenedRoot& extensionRoot) const;
};

// root/assets/translations, then every plugin's public/translations in name
// order.
// A directory reached through a link that leaves the extension is left out
// and its failure added to skipped.
platform::Result<std::vector<std::string>> findTranslationDirectories(const platform::fsutil::OpenedRoot& extensionRoot,
                                                                      std::vector<platform::Error>* skipped = nullptr);

// The directories whose English file ("en.json", else "EN.json") names at
// least one namespace; every directory without a readable English file adds
// its failure to the list.
std::pair<NamespacePaths, std::vector<platform::Error>> collectNamespacePaths(
    const platform::fsutil::OpenedRoot& extensionRoot, std::vector<platform::Error>* skipped = nullptr);

// Payload of readTranslationFile's error when the file does not exist.
struct TranslationFileMissing {};
// The file at rel below root decoded, never read through a link that leads
// out of it; on a decoding failure what was decoded before it comes with the
// error in `partial`. Files are opened without waiting, must be regular
// files and are read up to a bound.
platform::Result<entities::Translation> readTranslationFile(const platform::fsutil::Root& root, const std::string& rel,
                                                            entities::Translation* partial = nullptr);

// A language code that may name a file: letters, digits, "-" and "_" only.
bool isPlainLanguageCode(const std::string& code);

}  // namespace internal::controller

/*
 * Tidies an opened package root by reading it, stopping on a fatal read finding or an unopened
 * root, and writing the package back. When the package uses the "monolith" standard, it then
 * migrates the translation files.
 */
#include "scheme/apppackage/tidy.h"

#include "scheme/apppackage/reader.h"
#include "scheme/apppackage/translation_files.h"
#include "scheme/apppackage/writer.h"

namespace scheme::apppackage {

TidyResult Tidy(const platform::fsutil::OpenedRoot& root) {
  ReadResult read = ReadFromFile(root);
  TidyResult out{std::move(read.findings), std::nullopt};
  if (read.fatal) {
    out.err = std::move(read.fatal);
    return out;
  }
  if (!root) {
    out.err = root.error();
    return out;
  }
  MaybeError written = WriteToFile(*root, read.package);
  for (auto& e : Flatten(written)) out.findings.push_back(std::move(e));
  if (written) {
    out.err = std::move(written);
    return out;
  }
  // Migration runs only after a successful write, and its findings are both appended to the list
  // and returned as the error.
  if (read.package.LanguageCodeStandard == "monolith") {
    MaybeError migrated = migrateTranslations(*root, read.package);
    for (auto& e : Flatten(migrated)) out.findings.push_back(std::move(e));
    out.err = std::move(migrated);
  }
  return out;
}

}  // namespace scheme::apppackage

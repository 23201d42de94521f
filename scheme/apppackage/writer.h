#pragma once
// Writing records back: a record merged into its JSON file (keys the record
// does not model survive at the top level), and a whole package's manifest
// and plugin configs. Files are written as tab-indented JSON with sorted keys
// and no final newline, through the extension root's file policy
// (platform::fsutil::Root): never through a link that leads out, and as a
// plain write would see the file.

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/findings.h"
#include "scheme/apppackage/reader.h"

namespace scheme::apppackage {

// Merges the record's JSON into the top-level object of the file rel below
// root, runs the hook over the result and writes it. A missing or unreadable
// file counts as an empty object; a file that is not a JSON object fails.
platform::Status WriteStructToFile(const platform::fsutil::Root& root, const std::string& rel,
                                   const JsonObject& record, const FixHook* hook);

// The bytes WriteStructToFile writes for a JSON value: one tab per level,
// keys sorted, Go's escapes and number forms, no final newline.
platform::Result<std::string> MarshalTidy(const JsonObject& value);

// Writes the manifest and every plugin config of a package below root; all
// failures joined, the manifest's first.
MaybeError WriteToFile(const platform::fsutil::Root& root, const scheme::AppPackage& package);

}  // namespace scheme::apppackage

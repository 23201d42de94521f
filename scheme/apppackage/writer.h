#pragma once
// Writing records back: a record merged into its JSON file (keys the record
// does not model survive at the top level), and a whole package's manifest
// and plugin configs. Files are written as tab-indented JSON with sorted keys
// and no final newline, through a temporary file that replaces the old one,
// so an interrupted write never leaves half a file.

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/findings.h"
#include "scheme/apppackage/reader.h"

namespace scheme::apppackage {

// Merges the record's JSON into the file's top-level object, runs the hook
// over the result and writes it. A missing or unreadable file counts as an
// empty object; a file that is not a JSON object fails.
platform::Status WriteStructToFile(const JsonObject& record, const std::string& path, const FixHook* hook);
template <class Record>
platform::Status WriteStructToFile(const Record& record, const std::string& path, const FixHook* hook) {
  return WriteStructToFile(JsonObject(record.ToJSON()), path, hook);
}

// The file's JSON object.
platform::Result<JsonObject> unmarshalFile(const std::string& path);

// The bytes WriteStructToFile writes for a JSON value: one tab per level,
// keys sorted, Go's escapes and number forms, no final newline.
platform::Result<std::string> MarshalTidy(const JsonObject& value);

// Writes the manifest and every plugin config of a package; all failures
// joined, the manifest's first.
MaybeError WriteToFile(const scheme::AppPackage& package);

// Replaces path with data through a temporary file in the same directory.
// An existing file keeps its permission bits; a new one gets perm (less the
// process's umask).
platform::Status WriteFileReplacing(const std::string& path, std::string_view data, mode_t perm);

}  // namespace scheme::apppackage

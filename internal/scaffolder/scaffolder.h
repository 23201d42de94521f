#pragma once
// Unpacking template archives into new extension and plugin directories and
// filling their "%id%" and "%name%" placeholders (plain text, every
// occurrence).
//
// Downloads are plain GETs: no credential, cookie or client header; redirects
// are followed over http and https only (never file:// or any other scheme)
// and the status is judged on the final answer. The archive goes to a
// temporary ".zip" file that is removed on every way out.
//
// An archive is unpacked only into a directory that is new or empty (a
// ".DS_Store" may be there). Before anything is written every entry is
// checked: a name that climbs out ("../x", "..\x"; "\" counts as a
// separator), an absolute name or one with a drive, and any entry that is not
// a plain file or directory (links, devices, pipes) refuses the whole
// archive. Files are created without following links. When unpacking fails,
// what it created is removed again, so the destination is as it was.
// Rewritten files are replaced through a temporary file and a rename, keeping
// their mode.

#include <memory>
#include <string>

#include "internal/entities/entities.h"
#include "platform/error/error.h"
#include "platform/httpclient/httpclient.h"

namespace internal::scaffolder {

class Scaffolder {
 public:
  virtual ~Scaffolder() = default;
  virtual platform::Status Scaffold(const std::string& zipPath, const std::string& destination) = 0;
  virtual platform::Status ScaffoldFromURL(const std::string& url, const std::string& destination) = 0;
  // "%id%" in manifest.json, "%name%" in assets/translations/EN.json.
  virtual platform::Status SetupExtension(const entities::Extension& extension, const std::string& dir) = 0;
  // "%id%" in config.json, "%name%" in public/translations/EN.json when there is one.
  virtual platform::Status SetupPlugin(const entities::Plugin& plugin, const std::string& dir) = 0;
};

// The scaffolder; downloads go through http (the process's client when null).
std::shared_ptr<Scaffolder> NewScaffolder(std::shared_ptr<const platform::httpclient::Client> http = nullptr);

// The package functions behind it, for callers that need one step alone.
platform::Status Scaffold(const std::string& zipPath, const std::string& destination);
// Downloads url into a new temporary ".zip" file and gives its path; nothing
// is left behind on failure. The file stays registered with the process's
// ways out (platform/exits); the caller takes it with exits::Take.
platform::Result<std::string> retrieveToTempFile(const platform::httpclient::Client& http, const std::string& url);
// Replaces count occurrences of old by replacement (-1: all).
platform::Status replaceInFile(const std::string& path, const std::string& old, const std::string& replacement,
                               int count);
// dir/name when it exists, else the first entry of dir whose name equals
// name ignoring ASCII case, else dir/name.
std::string findIgnoringCase(const std::string& dir, const std::string& name);

}  // namespace internal::scaffolder

#pragma once
// Helpers the controllers and several command actions share: reading the
// extension's manifest, the default extension and plugin directories, names
// made fit for the file system, the existing-extension check, and the two
// conventions of finding the extension and choosing the output form.
//
// Every failure is the tool's two-part user message ("Error: ..."); nothing
// here logs.

#include <istream>
#include <string>
#include <string_view>

#include "internal/entities/entities.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/root.h"

namespace internal::controller {

namespace entities = internal::entities;

// Decodes the first JSON value of reader into a manifest; keys the record
// does not model are ignored and nothing after the first value is read. A
// null reader or undecodable content fails.
platform::Result<entities::ExtensionManifest> readManifestContents(std::istream* reader);

// Reads the manifest rel below root through the root's bounded reader and
// decodes it like readManifestContents; a read failure (a missing file, a
// link leading out, a FIFO or device, a file over the bound) names the path.
platform::Result<entities::ExtensionManifest> ReadManifestContentsFromFile(const platform::fsutil::Root& root,
                                                                           std::string_view rel = "manifest.json");

// The extension root whose files the controllers read and write, opened
// once by the command; when it could not be opened, the failure reads as
// the manifest's read would.
platform::Result<const platform::fsutil::Root*> OpenExtensionRoot(const platform::fsutil::OpenedRoot& dir);

// The manifest of the extension.
platform::Result<entities::ExtensionManifest> ReadManifestContentsFromDir(const platform::fsutil::OpenedRoot& dir);

// When dir is empty or exactly the working directory, replaces it with the
// working directory joined with the file-system-safe form of name; any other
// dir is left exactly as given. The working directory is looked up first in
// every case, and dir is left unchanged when that fails.
platform::Status GenerateDefaultExtensionRootDir(std::string& dir, const std::string& name);

// The plugin's directory: "plugins" and the file-system-safe plugin name
// below the extension directory, or below the working directory when the
// extension directory is empty or exactly the working directory.
platform::Result<std::string> generateDefaultPluginDir(const std::string& extensionDir,
                                                       const std::string& pluginName);

// The name lower-cased (letters outside ASCII included; bytes that are not
// UTF-8 become U+FFFD) with every blank (U+0020 only) replaced by "_".
std::string CreateFileSystemSafeName(std::string_view name);

// Refuses a directory that already holds an entry named "manifest.json" (of
// any kind); a directory that cannot be inspected, or does not exist, passes.
platform::Status validateExtensionDir(const std::string& dir);

// The working directory: $PWD when it names the same directory as ".", else
// the system's answer.
platform::Result<std::string> workingDirectory();

// The extension an operation acts on: the given identifier when not empty,
// else the manifest's identifier (its id, else its legacy application id)
// read from manifest.
platform::Result<std::string> extensionIDOrManifest(const std::string& extensionID, std::istream* manifest);

// Whether a format argument asks for JSON: "json" in any letter case.
bool wantsJSON(std::string_view format);

}  // namespace internal::controller

#pragma once
// The helpers every command action shares: the extension root, its manifest,
// the data center and user of the session, and the normalised party and
// business scenario.

#include <string>
#include <utility>

#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace cmd::kolv::commands {

// How many directories above the start the extension root is searched.
inline constexpr int kExtensionRootSearchDepth = 7;

// The extension root: a non-empty path made absolute (it need not hold a
// manifest); for an empty path the nearest directory at or above the working
// directory that holds "manifest.json". The root is opened here, once per
// command (links in its path followed): a later call for the same path
// gets the same root, and every step of the command reads, walks and writes
// the extension's files below it, whatever its path comes to name
// meanwhile. Its Path() is the path as found, which the command prints.
// When the directory cannot be opened the root holds the failure, and each
// step reports it as its own open would have.
platform::Result<platform::fsutil::OpenedRoot> loadPath(const std::string& path);

// The working directory opened as the extension root, for a command that
// goes on without one when loadPath failed.
platform::fsutil::OpenedRoot openWorkingDirectory();

// path made absolute as loadPath makes it, without opening anything (a
// destination the command is about to make); loadPath's failure otherwise.
platform::Result<std::string> absolutePath(const std::string& path);

// The extension the command has just made (create extension): later
// loadPath calls for its path get this root.
void rememberExtensionRoot(const platform::fsutil::OpenedRoot& root);

// The absolute start when it holds "manifest.json", else the nearest of its
// ancestors (at most kExtensionRootSearchDepth up) that does; else the
// absolute start and false. A start that cannot be made absolute gives
// (start, false).
std::pair<std::string, bool> findExtensionRootDir(const std::string& start);

// The bytes of root/manifest.json, read through the root's bounded,
// non-blocking reader.
platform::Result<std::string> readExtensionManifestFromRootDir(const platform::fsutil::OpenedRoot& root);

// KOLV_DATA_CENTER when it exists (even empty), else `datacenter`.
std::string getDataCenter();

// The signed-in user: the claim subject, else the directory user.
std::string getUserID();

// "first_party" or "third_party" from any case of those or "f"/"t".
platform::Result<std::string> getValidParty(const std::string& answer);

// "integration" or "feature_innovation" from any case of those or "i"/"f";
// the empty answer stays empty.
platform::Result<std::string> getValidBusinessScenario(const std::string& answer);

// The hint of failures to read the manifest, support site included.
std::string manifestTroubleHint();

}  // namespace cmd::kolv::commands

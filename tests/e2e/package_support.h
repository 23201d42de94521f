#pragma once
// Fixtures for the validate and package suites: a small extension that
// validates clean, written into a private directory, and the reader of
// package zips.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "tests/support/support.h"
#include "tests/support/zip.h"

namespace tests::e2e {

namespace stdfs = std::filesystem;
using tests::support::ReadFile;

inline constexpr const char* kManifest = R"({
  "id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b",
  "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
  "version": "1.0.0"
})";
inline constexpr const char* kLogo = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)";
inline constexpr const char* kTranslations =
    R"({"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}}})";
inline constexpr const char* kPluginConfig = R"({"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"})";

// An extension with one visible reporting-widget plugin "p1"; it validates
// without a finding.
class Extension {
 public:
  Extension() : root_(dir_.Path() / "ext") {
    Write("manifest.json", kManifest);
    Write("assets/images/logo.svg", kLogo);
    Write("assets/translations/en.json", kTranslations);
    Write("plugins/p1/config.json", kPluginConfig);
    Write("plugins/p1/public/translations/en.json", kTranslations);
  }
  const stdfs::path& Root() const { return root_; }
  std::string Path() const { return root_.string(); }
  // A place beside the extension, outside it.
  stdfs::path Outside(const std::string& rel) const { return dir_.Path() / "outside" / rel; }

  void Write(const std::string& rel, const std::string& content) const {
    tests::support::WriteFile(root_ / rel, content);
  }
  std::string Read(const std::string& rel) const { return ReadFile(root_ / rel); }
  void Mkdir(const std::string& rel) const { stdfs::create_directories(root_ / rel); }
  void Remove(const std::string& rel) const { stdfs::remove_all(root_ / rel); }
  bool Exists(const std::string& rel) const { return stdfs::exists(stdfs::symlink_status(root_ / rel)); }

 private:
  tests::support::TempDir dir_;
  stdfs::path root_;
};

// "- " lines of standard error without their prefix, other lines as they are.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line.starts_with("- ") ? line.substr(2) : line);
  return out;
}

inline constexpr const char* kTidyHint = "Run 'kolv validate extension --tidy' to try to auto-fix the validation errors";

using tests::support::kNoZipTimes;
using tests::support::ZipEntries;
using tests::support::ZipEntry;

// The zip files directly in dir.
inline std::vector<stdfs::path> Zips(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".zip") out.push_back(e.path());
  }
  return out;
}

}  // namespace tests::e2e

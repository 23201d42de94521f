#pragma once
// Fixtures for the validate and package suites: a small extension that
// validates clean, written into a private directory, and a reader of package
// zips that uses the real peers (unzip -t and Python's zipfile).

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "tests/support/support.h"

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

// One zip entry as Python's zipfile reads it.
struct ZipEntry {
  std::string name;
  int method = -1;
  std::string date;
  long attr = -1;
  long size = -1;
  bool operator==(const ZipEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ZipEntry& e) {
  return os << e.name << "|" << e.method << "|" << e.date << "|" << e.attr << "|" << e.size;
}

inline std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The entries in archive order; unzip -t must find the archive sound.
inline std::vector<ZipEntry> ZipEntries(const stdfs::path& zip) {
  static constexpr const char* kInspect = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None:
    sys.exit("corrupt entry " + bad)
for i in z.infolist():
    print("%s|%d|%s|%d|%d" % (i.filename, i.compress_type, ",".join(map(str, i.date_time)), i.external_attr, i.file_size))
)";
  platform::process::Options o;
  o.argv = {"unzip", "-t", "-q", zip.string()};
  auto t = platform::process::Run(o);
  EXPECT_TRUE(t && t->exit_code == 0) << (t ? t->out + t->err : t.error().Text());
  o.argv = {Python(), "-c", kInspect, zip.string()};
  auto r = platform::process::Run(o);
  std::vector<ZipEntry> entries;
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
  if (!r) return entries;
  std::istringstream in(r->out);
  for (std::string line; std::getline(in, line);) {
    ZipEntry e;
    std::istringstream f(line);
    std::string method, attr, size;
    std::getline(f, e.name, '|');
    std::getline(f, method, '|');
    std::getline(f, e.date, '|');
    std::getline(f, attr, '|');
    std::getline(f, size, '|');
    e.method = std::stoi(method);
    e.attr = std::stol(attr);
    e.size = std::stol(size);
    entries.push_back(e);
  }
  return entries;
}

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

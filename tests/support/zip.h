#pragma once
// A reader of package zips for tests, built on the real peers: unzip -t must
// find the archive sound, and Python's zipfile lists the entries. Besides
// what zipfile decodes, the raw time and date fields are read from both
// copies of each entry: its central directory record and its local header,
// which zipfile and unzip -t never compare.

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"

namespace tests::support {

struct ZipEntry {
  std::string name;
  int method = -1;
  // "central T,D local T,D": the time and date fields of the central record
  // and of the local header, in decimal.
  std::string times;
  long attr = -1;
  long size = -1;
  bool operator==(const ZipEntry&) const = default;
};

// No modification time in either copy.
inline constexpr const char* kNoZipTimes = "central 0,0 local 0,0";

inline std::ostream& operator<<(std::ostream& os, const ZipEntry& e) {
  return os << e.name << "|" << e.method << "|" << e.times << "|" << e.attr << "|" << e.size;
}

// The system's interpreter when there is one: version-manager shims on PATH
// take seconds to start.
inline std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The entries in archive order.
inline std::vector<ZipEntry> ZipEntries(const std::filesystem::path& zip) {
  static constexpr const char* kInspect = R"(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None:
    sys.exit("corrupt entry " + bad)
central = z.start_dir
for i in z.infolist():
    z.fp.seek(central)
    c = z.fp.read(46)
    if c[:4] != b"PK\x01\x02":
        sys.exit("no central record for " + i.filename)
    central += 46 + sum(struct.unpack("<3H", c[28:34]))
    z.fp.seek(i.header_offset)
    h = z.fp.read(30)
    if h[:4] != b"PK\x03\x04":
        sys.exit("no local header for " + i.filename)
    times = "central %d,%d local %d,%d" % (struct.unpack("<2H", c[12:16]) + struct.unpack("<2H", h[10:14]))
    print("%s|%d|%s|%d|%d" % (i.filename, i.compress_type, times, i.external_attr, i.file_size))
)";
  platform::process::Options o;
  o.argv = {"unzip", "-t", "-q", zip.string()};
  o.keep_bytes = platform::process::kKeepEverything;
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
    std::getline(f, e.times, '|');
    std::getline(f, attr, '|');
    std::getline(f, size, '|');
    e.method = std::stoi(method);
    e.attr = std::stol(attr);
    e.size = std::stol(size);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace tests::support

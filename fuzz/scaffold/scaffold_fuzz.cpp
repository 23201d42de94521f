// The scaffolder's zip reader and unpacker, into a destination deep inside a
// sandbox directory that also holds files the unpacking must not touch.
//
// The first byte chooses the form of the rest: the archive's raw bytes, or
// a list of entries that is made into an archive here (one a line: a kind,
// the name, a tab and the content; kinds 'f' file, 'd' directory, 'l'
// symbolic link, 'p' named pipe, 'm' a file made on another system), so
// the names and kinds reach the unpacker whatever the zip format does to
// random bytes. Its other bits choose the destination: missing with missing
// parents, an empty directory, one holding only ".DS_Store", or one holding
// another file.
//
// Holds for every input: nothing outside the destination changes; the
// destination holds only directories and plain files, and nothing of a git
// repository (no ".git" in any spelling at any depth); a failed unpacking
// leaves the destination as it was and warns of nothing; an entry that
// climbs out, or is not a plain file or directory and lies outside a git
// repository, or a destination holding anything but ".DS_Store", fails the
// whole archive; an archive that unpacks holds each other file with the
// content of its last entry, and names each git tree it left out once.

#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/common/fuzz.h"
#include "internal/scaffolder/scaffolder.h"
#include "platform/gofmt/gofmt.h"

namespace kolv::fuzz::scaffold_target {

namespace fs = std::filesystem;

enum Mode : std::uint8_t {
  kListed = 1,
  kDestinationExists = 2,
  kDSStore = 4,
  kOtherFile = 8,
};

struct Entry {
  char kind = 'f';
  std::string name, content;
};

std::vector<Entry> ParseEntries(std::string_view text) {
  std::vector<Entry> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    Entry e;
    e.kind = line[0];
    line.remove_prefix(1);
    const size_t tab = line.find('\t');
    e.name = std::string(line.substr(0, tab));
    if (tab != std::string_view::npos) e.content = std::string(line.substr(tab + 1));
    // A C string carries the name into the archive.
    if (e.name.find('\0') != std::string::npos) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Writes the entries as an archive; the entries that made it in, in order.
std::vector<Entry> MakeArchive(const fs::path& path, const std::vector<Entry>& entries) {
  std::vector<Entry> added;
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) kolv::fuzz::Broken("zip_open for writing", __FILE__, __LINE__);
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (e.kind == 'd') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      if (src == nullptr) continue;
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (index < 0) {
        zip_source_free(src);
        continue;
      }
    }
    if (index < 0) continue;
    const auto i = static_cast<zip_uint64_t>(index);
    mode_t mode = 0;
    zip_uint8_t system = ZIP_OPSYS_UNIX;
    switch (e.kind) {
      case 'd': mode = S_IFDIR | 0755; break;
      case 'l': mode = S_IFLNK | 0777; break;
      case 'p': mode = S_IFIFO | 0644; break;
      case 'm': system = ZIP_OPSYS_DOS; break;
      default: mode = S_IFREG | 0644;
    }
    zip_file_set_external_attributes(za, i, 0, system, static_cast<zip_uint32_t>(mode) << 16);
    // Some entries compressed: each costs a deflate state, slow under the sanitizer.
    zip_set_file_compression(za, i, e.content.size() % 4 == 1 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // An overwritten name keeps its first place and takes the new content.
    bool replaced = false;
    for (auto& a : added) {
      if (a.name == e.name) {
        a = e;
        replaced = true;
      }
    }
    if (!replaced) added.push_back(e);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    return {};
  }
  return added;
}

// Where an entry lands below the destination; empty when it climbs out.
std::string Landing(const std::string& name) {
  std::string slashed = name;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  if (slashed.empty() || slashed[0] == '/') return {};
  if (slashed.size() >= 2 && slashed[1] == ':' && std::isalpha(static_cast<unsigned char>(slashed[0]))) return {};
  std::string normal = fs::path(slashed).lexically_normal().generic_string();
  if (normal == ".." || normal.starts_with("../")) return {};
  // "a/." is "a" once cleaned, not "a/".
  if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  return normal;
}

// Every path below root (links not followed) with what it holds.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status();
    std::string what;
    if (fs::is_regular_file(status)) {
      what = "file:" + kolv::fuzz::ReadFile(it->path());
    } else if (fs::is_directory(status)) {
      what = "dir";
    } else if (fs::is_symlink(status)) {
      what = "link:" + fs::read_symlink(it->path(), ec).string();
    } else {
      what = "other";
    }
    out[it->path().lexically_relative(root).generic_string()] = what;
  }
  return out;
}

struct Sandbox {
  fs::path root, destination;
  std::map<std::string, std::string> outside;  // the snapshot before, less the destination
};

// The destination sits six levels down, beside files that must stay.
Sandbox MakeSandbox(std::uint8_t mode) {
  Sandbox s;
  s.root = kolv::fuzz::ScratchDir() / "sandbox";
  std::error_code ec;
  fs::remove_all(s.root, ec);
  fs::path deep = s.root;
  for (const char* level : {"a", "b", "c", "d", "e"}) {
    deep /= level;
    fs::create_directories(deep);
    kolv::fuzz::WriteFile(deep / "keep.txt", "keep");
  }
  fs::create_directories(deep / "sibling");
  kolv::fuzz::WriteFile(deep / "sibling" / "x", "sibling");
  s.destination = (mode & kDestinationExists) ? deep / "dest" : deep / "new" / "parents" / "dest";
  if (mode & kDestinationExists) {
    fs::create_directories(s.destination);
    if (mode & kDSStore) kolv::fuzz::WriteFile(s.destination / ".DS_Store", "ds");
    if (mode & kOtherFile) kolv::fuzz::WriteFile(s.destination / ".gitignore", "x");
  }
  return s;
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest = Text(data + 1, size - 1);

  const fs::path archive = kolv::fuzz::ScratchDir() / "template.zip";
  std::vector<Entry> entries;
  if (mode & kListed) {
    entries = MakeArchive(archive, ParseEntries(rest));
  } else {
    kolv::fuzz::WriteFile(archive, rest);
  }
  const std::string archiveBytes = kolv::fuzz::ReadFile(archive);

  Sandbox box = MakeSandbox(mode);
  const auto before = Snapshot(box.root);
  const bool destinationExisted = fs::exists(box.destination);

  std::vector<std::string> warnings;
  auto st = internal::scaffolder::Scaffold(archive.string(), box.destination.string(),
                                           [&](const std::string& line) { warnings.push_back(line); });

  // The archive itself is only read.
  KOLV_FUZZ_CHECK(kolv::fuzz::ReadFile(archive) == archiveBytes);
  const auto after = Snapshot(box.root);
  const std::string below = box.destination.lexically_relative(box.root).generic_string();
  auto outsideOf = [&](const std::map<std::string, std::string>& snap) {
    std::map<std::string, std::string> out;
    for (const auto& [path, what] : snap) {
      if (path == below || path.starts_with(below + "/")) continue;
      // Parents made for the destination are the destination's.
      if (!destinationExisted && (below.starts_with(path + "/")) && what == "dir") continue;
      out[path] = what;
    }
    return out;
  };
  KOLV_FUZZ_CHECK(outsideOf(after) == outsideOf(before));
  for (const auto& [path, what] : after) {
    if (!path.starts_with(below + "/")) continue;
    KOLV_FUZZ_CHECK(what == "dir" || what.starts_with("file:"));
    KOLV_FUZZ_CHECK(internal::scaffolder::GitTree(path.substr(below.size() + 1)).empty());
  }

  const bool refusedDestination = (mode & kDestinationExists) && (mode & kOtherFile);
  if (!st) {
    KOLV_FUZZ_CHECK(after == before);
    KOLV_FUZZ_CHECK(warnings.empty());
    return 0;
  }
  KOLV_FUZZ_CHECK(!refusedDestination);
  // Each tree is named once.
  KOLV_FUZZ_CHECK(std::set<std::string>(warnings.begin(), warnings.end()).size() == warnings.size());
  if (!(mode & kListed)) return 0;
  std::set<std::string> trees;
  for (const auto& e : entries) {
    const std::string landing = Landing(e.name);
    KOLV_FUZZ_CHECK(!landing.empty());
    const std::string tree = internal::scaffolder::GitTree(landing);
    if (!tree.empty()) {
      trees.insert(tree);
      continue;
    }
    KOLV_FUZZ_CHECK(e.kind != 'l' && e.kind != 'p');
  }
  KOLV_FUZZ_CHECK(warnings.size() == trees.size());
  for (const auto& line : warnings) {
    bool named = false;
    // Named as Go quotes it, so a control byte of a name never reaches the terminal.
    for (const auto& tree : trees) named = named || line.find(platform::gofmt::Sprintf("%q", tree)) != std::string::npos;
    KOLV_FUZZ_CHECK(named);
  }
  // A name that ends in a separator is a directory, whatever its kind.
  auto isFile = [](const Entry& e) { return e.kind != 'd' && !e.name.ends_with('/') && !e.name.ends_with('\\'); };
  for (const auto& e : entries) {
    if (!isFile(e) || !internal::scaffolder::GitTree(Landing(e.name)).empty()) continue;
    const std::string landing = Landing(e.name);
    // A later entry of the same place decides what the file holds.
    const Entry* last = &e;
    for (const auto& other : entries) {
      if (isFile(other) && Landing(other.name) == landing) last = &other;
    }
    auto it = after.find(below + "/" + landing);
    KOLV_FUZZ_CHECK(it != after.end());
    KOLV_FUZZ_CHECK(it->second == "file:" + last->content);
  }
  return 0;
}

const Register registered("scaffold", TestOneInput);

}  // namespace kolv::fuzz::scaffold_target

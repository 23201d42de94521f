// Local ETags and normalised copies against an independent oracle: Python's
// hashlib and json over the same tree.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/kolv/commands/develop.h"
#include "platform/fsutil/root.h"
#include "platform/process/process.h"
#include "tests/support/bounded.h"
#include "tests/support/support.h"

namespace cmd::kolv::commands {
namespace {

namespace fs = std::filesystem;
using tests::support::TempDir;
using tests::support::WriteFile;

// The oracle recomputes the expected map on its own. It walks the tree in sorted order, skips
// node_modules and anything lstat does not call a regular file, and skips each path given after
// the root. It rewrites the manifest (dropping empty info strings other than privacyUrl and
// termsUrl) and each plugins/<name>/config.json (mapping type through TYPES). It encodes with
// sorted keys, tab indent, whole floats as ints and <, >, & escaped, then splits the bytes into
// 5242880-byte parts, e.g. 5242881 bytes give two digests and the suffix -2.
constexpr const char* kOracle = R"(
import hashlib, json, os, stat, sys
root = sys.argv[1]
skip = set(sys.argv[2:])
PART = 5242880
TYPES = {"workflows_task": "actions_task", "workflows_event": "actions_event", "purpose_built_app": "end_user_app_definition"}

def etag(b):
    if not b:
        return '"%s"' % hashlib.md5(b"").hexdigest()
    parts = [b[i:i + PART] for i in range(0, len(b), PART)]
    if len(parts) == 1:
        return '"%s"' % hashlib.md5(parts[0]).hexdigest()
    joined = b"".join(hashlib.md5(p).digest() for p in parts)
    return '"%s-%d"' % (hashlib.md5(joined).hexdigest(), len(parts))

def go_numbers(v):
    if isinstance(v, float) and v.is_integer() and abs(v) < 1e21:
        return int(v)
    if isinstance(v, dict):
        return {k: go_numbers(x) for k, x in v.items()}
    if isinstance(v, list):
        return [go_numbers(x) for x in v]
    return v

def encode(o):
    s = json.dumps(go_numbers(o), indent="\t", sort_keys=True, ensure_ascii=False)
    return s.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode()

def load(path):
    with open(path, "rb") as f:
        return json.loads(f.read(), parse_int=float)

out = {}
for d, dirs, files in os.walk(root):
    dirs[:] = sorted(x for x in dirs if x != "node_modules")
    for name in files:
        path = os.path.join(d, name)
        rel = path[len(root):]
        if rel in skip or not stat.S_ISREG(os.lstat(path).st_mode):
            continue
        if rel == "/manifest.json":
            m = load(path)
            info = m.get("info")
            if isinstance(info, dict):
                m["info"] = {k: v for k, v in info.items() if v != "" or k in ("privacyUrl", "termsUrl")}
            data = encode(m)
        elif rel.startswith("/plugins/") and rel.endswith("/config.json") and rel.count("/") == 3:
            c = load(path)
            c["type"] = TYPES.get(c["type"], c["type"])
            data = encode(c)
        else:
            with open(path, "rb") as f:
                data = f.read()
        out[rel] = etag(data)
print(json.dumps(out, sort_keys=True))
)";

// Writes size bytes of a fixed non-zero pattern, creating the parent directories first, so the
// scan and the oracle hash the very same content.
void WriteSized(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  std::string block(1 << 16, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + 7) & 0xff);
  // Writes in blocks of up to 64 KiB, with a short last block: 5242881 bytes are 80 full blocks
  // and then 1 byte.
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, block.size());
    f.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Keys out of order, loose spacing, 2.0 and 1e2, HTML characters and an empty helpEmail give
// normalisation something to change; the scan's copy must agree with the oracle on each of them.
const char* kManifest = R"({ "version" : "1.0.0-SNAPSHOT", "settings": [{"b": 2.0, "a": "<x & y>"}],
  "id":"EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b",
  "info": {"termsUrl": "https://t.example", "helpEmail": "", "privacyUrl": "https://p.example"},
  "validDomains": [], "metadata": {"z": 1e2, "n": 0.5, "deep": {"y": [3.0, {"b": true, "a": null}]}} })";

// workflows_task is one of the shown type names that the oracle maps to another, so the normalised
// config must rename it the same way.
const char* kConfig = R"({"type": "workflows_task", "id": "PLUG_1", "metadata": {"w": 10.0, "v": "a>b"}, "credentials": []})";

// Each test starts from a small extension: a manifest, plugin p1 with its config, translations and
// a script, and a top-level translation file.
class DevelopEtagsTest : public ::testing::Test {
 protected:
  // TMPDIR points at tmp_, so the normalised copies written during a scan land there, where
  // NoCopiesLeft checks that none is left behind.
  void SetUp() override {
    ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    root_ = (dir_.Path() / "ext").string();
    WriteFile(dir_ / "ext/manifest.json", kManifest);
    WriteFile(dir_ / "ext/plugins/p1/config.json", kConfig);
    WriteFile(dir_ / "ext/plugins/p1/public/translations/en.json",
              R"({"strings": {"name": {"text": "Chart"}, "description": {"text": "d"}}})");
    WriteFile(dir_ / "ext/plugins/p1/public/app.js", "console.log('<&>');\n");
    WriteFile(dir_ / "ext/assets/translations/en.json", R"({"strings":   {"name": {"text": "N"}}})");
  }
  // Unset so that later tests do not write into a directory that has already been removed.
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // The skip arguments go after the root and become the oracle's sys.argv[2:]. On failure the
  // EXPECT reports stderr, and the null JSON returned can never equal the scan's object.
  nlohmann::json Oracle(const std::vector<std::string>& skip = {}) const {
    platform::process::Options o;
    o.argv = {"python3", "-c", kOracle, root_};
    o.keep_bytes = platform::process::kKeepEverything;
    o.argv.insert(o.argv.end(), skip.begin(), skip.end());
    auto r = platform::process::Run(o);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
    return r ? nlohmann::json::parse(r->out) : nlohmann::json();
  }
  // Turns the ETags into a JSON object, so the comparison with the oracle is plain key-by-key
  // equality of the quoted ETag strings.
  static nlohmann::json AsJson(const LocalEtags& etags) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : etags) j[k] = v;
    return j;
  }
  bool NoCopiesLeft() const { return fs::is_empty(tmp_.Path()); }
  // The extension opened as the develop command opens it, afresh each time.
  const platform::fsutil::Root& Root() {
    // Reopened on every call, so each scan sees the tree as the test has changed it since the last
    // one.
    opened_ = platform::fsutil::OpenedRoot::Open(root_, "the extension root");
    EXPECT_TRUE(opened_) << opened_.error().Text();
    return *opened_;
  }

  TempDir dir_, tmp_;
  std::string root_;
  platform::fsutil::OpenedRoot opened_;
};

// Sizes around the 5 MiB part size: 0 bytes, exactly one part, one byte over, and three parts plus
// 12345 bytes. It also covers node_modules at the top and inside a plugin, a file kept out by a
// pattern, and a FIFO.
TEST_F(DevelopEtagsTest, MatchTheOracleAcrossPartBoundariesAndNormalisedCopies) {
  const fs::path r = root_;
  WriteFile(r / "empty.txt", "");
  WriteSized(r / "big/exact.bin", 5242880);
  WriteSized(r / "big/one-more.bin", 5242881);
  WriteSized(r / "big/large.bin", 3 * 5242880 + 12345);
  WriteFile(r / "node_modules/dep/index.js", "never counted");
  WriteFile(r / "plugins/p1/node_modules/x.js", "never counted");
  WriteFile(r / "logs/ignored.txt", "left out by a pattern");
  ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);  // must neither hang the scan nor count

  // The pattern "ignored.txt" keeps logs/ignored.txt out, which is why the oracle is told to skip
  // it. A repeat of 0 lets the scan start over twice when an entry vanishes.
  auto etags = getLocalEtags(Root(), {"ignored.txt"}, 0);
  ASSERT_TRUE(etags) << etags.error().Text();
  EXPECT_EQ(AsJson(*etags), Oracle({"/logs/ignored.txt"}));
  EXPECT_EQ(etags->at("/empty.txt"), "\"d41d8cd98f00b204e9800998ecf8427e\"");
  // Exactly 5242880 bytes fill one part, so the ETag is the plain digest with no count.
  EXPECT_EQ(etags->at("/big/exact.bin").find('-'), std::string::npos);
  // 5242881 bytes give a full part and a 1-byte part, so two digests are combined and -2 is
  // appended.
  EXPECT_TRUE(etags->at("/big/one-more.bin").ends_with("-2\""));
  // 3 full parts plus 12345 bytes make 4 parts.
  EXPECT_TRUE(etags->at("/big/large.bin").ends_with("-4\""));
  EXPECT_FALSE(etags->contains("/node_modules/dep/index.js"));
  EXPECT_FALSE(etags->contains("/pipe"));
  // The manifest and config copies made for hashing have been removed.
  EXPECT_TRUE(NoCopiesLeft());
}

// A file past what an upload may read is never read: 8 GiB (sparse) costs
// a stat, not minutes of hashing on every sync, and is named with the
// reason; a file at the bound is still hashed.
TEST_F(DevelopEtagsTest, FilesPastTheUploadBoundAreNamedUnread) {
  // Made sparse by resize_file, so the 8 GiB take no disk. Only a stat can tell the scan its size.
  const fs::path big = dir_ / "ext/plugins/p1/public/big.bin";
  fs::create_directories(big.parent_path());
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, std::uintmax_t{8} << 30);
  // A file of exactly kMaxFileBytes is still hashed, because only a size above the limit is
  // refused.
  WriteSized(dir_ / "ext/plugins/p1/public/bound.bin", platform::fsutil::kMaxFileBytes);
  std::vector<UnsendableFile> unsendable;
  // The memory and time bounds fail the test if the big file is read rather than just stat-ed.
  auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 30}, [&] {
    auto etags = getLocalEtags(Root(), {}, 0, &unsendable);
    return etags && !etags->contains("/plugins/p1/public/big.bin") &&
           etags->contains("/plugins/p1/public/bound.bin") && unsendable.size() == 1 &&
           unsendable[0].name == "/plugins/p1/public/big.bin" &&
           unsendable[0].reason == "it is larger than the limit of 33554432 bytes";
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// Rewrites the manifest and config with sorted keys, no spacing, 3 for 3.0, 100 for 1e2, no empty
// helpEmail and the type already mapped. Their ETags must not move, while a whitespace change in a
// translation file must.
TEST_F(DevelopEtagsTest, NormalisedCopiesIgnoreKeyOrderWhiteSpaceAndShownTypeNames) {
  auto before = getLocalEtags(Root(), {}, 0);
  ASSERT_TRUE(before) << before.error().Text();
  WriteFile(dir_ / "ext/manifest.json",
            R"({"metadata":{"deep":{"y":[3,{"a":null,"b":true}]},"n":0.5,"z":100},"id":"EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b",)"
            R"("info":{"privacyUrl":"https://p.example","termsUrl":"https://t.example"},"validDomains":[],)"
            R"("settings":[{"a":"<x & y>","b":2}],"version":"1.0.0-SNAPSHOT"})");
  WriteFile(dir_ / "ext/plugins/p1/config.json",
            R"({"credentials":[],"id":"PLUG_1","metadata":{"v":"a>b","w":10},"type":"actions_task"})");
  // A translation file is hashed as it is: white space counts there.
  WriteFile(dir_ / "ext/assets/translations/en.json", R"({"strings": {"name": {"text": "N"}}})");
  auto after = getLocalEtags(Root(), {}, 0);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at("/manifest.json"), before->at("/manifest.json"));
  EXPECT_EQ(after->at("/plugins/p1/config.json"), before->at("/plugins/p1/config.json"));
  EXPECT_NE(after->at("/assets/translations/en.json"), before->at("/assets/translations/en.json"));
  EXPECT_EQ(AsJson(*after), Oracle());

  // Called directly: keys come out sorted, 1.0 is written as 1, <&> is escaped, indentation is one
  // tab, and there is no final newline.
  auto copy = normalisedManifest(R"({"version":1.0,"a":"<&>","info":{"termsUrl":"t","privacyUrl":"p"}})");
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, "{\n\t\"a\": \"\\u003c\\u0026\\u003e\",\n\t\"info\": {\n\t\t\"privacyUrl\": \"p\",\n\t\t\"termsUrl\": "
                   "\"t\"\n\t},\n\t\"version\": 1\n}");
  EXPECT_TRUE(NoCopiesLeft());
}

// The fixture's own five files count too. The scan fails as soon as its map holds 5001 entries,
// whichever file that happens to be.
TEST_F(DevelopEtagsTest, BadInputIsAClearFailure) {
  // More than 5000 files.
  for (int i = 0; i <= 5000; ++i) WriteFile(dir_ / "ext/many" / (std::to_string(i) + ".txt"), "");
  auto many = getLocalEtags(Root(), {}, 0);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Text(),
            "Error: Trouble packaging extension; 5001 exceeds the limit of 5000. Consider adding entries to the "
            ".kolvignore file to ignore unnecessary files.");
  // Removed so that the later cases fail on their own input and not on the file count.
  fs::remove_all(dir_ / "ext/many");

  // A plugin config without a text type, and a manifest that is not an object.
  WriteFile(dir_ / "ext/plugins/p1/config.json", R"({"id": "PLUG_1", "type": 3})");
  auto noType = getLocalEtags(Root(), {}, 0);
  ASSERT_FALSE(noType);
  EXPECT_EQ(noType.error().Text(), "Error: Trouble determining etags for file at /plugins/p1/config.json: " + root_ +
                                       "/plugins/p1/config.json missing required property 'type' Try rerunning "
                                       "'kolv develop extension'.");
  WriteFile(dir_ / "ext/plugins/p1/config.json", kConfig);
  // A top-level array passes the parser but is refused by normalisedManifest as not an object.
  WriteFile(dir_ / "ext/manifest.json", "[1, 2]");
  auto notObject = getLocalEtags(Root(), {}, 0);
  ASSERT_FALSE(notObject);
  EXPECT_NE(notObject.error().Text().find("error unmarshaling JSON: "), std::string::npos);
  // Both failures come before any copy is written, so tmp_ is still empty.
  EXPECT_TRUE(NoCopiesLeft());
}

// What the scan listed may be read through a link made since: a directory on
// the way exchanged for a link into what the ignore file keeps back is
// refused, and what is read comes from the descriptor that was judged.
TEST_F(DevelopEtagsTest, AFileOpenedForTheSyncIsJudgedWhereItReallyLies) {
  // The link sub, inside plugin p1, leads to ext/private, which the pattern "private" keeps back.
  WriteFile(dir_ / "ext/private/env.txt", "API_KEY=secret");
  WriteFile(dir_ / "ext/plugins/p1/public/kept/env.txt", "kept");
  fs::create_directory_symlink("../../../private", dir_ / "ext/plugins/p1/public/sub");
  auto root = platform::fsutil::Root::Open(root_, "the extension root");
  ASSERT_TRUE(root);
  const SyncIgnore ignore({"private"});

  // The file really lies at private/env.txt, not at the path asked for, and that place is
  // excluded.
  auto swapped = openForSync(*root, "plugins/p1/public/sub/env.txt", ignore);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().Text(), "it points to an ignored path");

  auto plain = openForSync(*root, "plugins/p1/public/kept/env.txt", ignore);
  ASSERT_TRUE(plain) << plain.error().Text();
  // Swaps the directory for a link into private after the file was opened and judged.
  fs::rename(dir_ / "ext/plugins/p1/public/kept", dir_ / "ext/moved");
  fs::create_directory_symlink("../../../private", dir_ / "ext/plugins/p1/public/kept");
  // Reading goes through the descriptor that was already opened, so it still returns the original
  // content.
  auto read = platform::fsutil::ReadOpened(*plain);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(*read, "kept");
  // Opening again follows the new link and is refused.
  EXPECT_FALSE(openForSync(*root, "plugins/p1/public/kept/env.txt", ignore));

  // Where nothing is ignored, a link inside is followed.
  EXPECT_TRUE(openForSync(*root, "plugins/p1/public/sub/env.txt", SyncIgnore({})));
}

// What the sync leaves out is what the package leaves out: the root's
// patterns anywhere, a plugin's only below that plugin, the top-level
// "packages", and "node_modules"; an upload whose ignore file changed since
// is judged by the file as it reads now.
TEST(SyncIgnoreTest, LeavesOutWhatThePackageLeavesOut) {
  // p1 has its own ignore file; p2 has none; loose.txt stands directly in plugins.
  TempDir dir;
  const fs::path ext = dir / "ext";
  WriteFile(ext / ".kolvignore", "*.map\n.env\n");
  WriteFile(ext / "plugins/p1/.kolvignore", "secret.txt\ncache\n");
  WriteFile(ext / "plugins/p1/config.json", "{}");
  WriteFile(ext / "plugins/p2/config.json", "{}");
  WriteFile(ext / "plugins/loose.txt", "");
  auto root = platform::fsutil::Root::Open(ext.string(), "the extension root");
  ASSERT_TRUE(root);
  auto ignore = SyncIgnore::Read(*root, [](const std::string&) {});
  ASSERT_TRUE(ignore) << ignore.error().Text();
  // Spent being true means every pattern was expanded within the shared budget.
  ASSERT_TRUE(ignore->Spent());
  // Only top-level packages is excluded. Root patterns apply at any depth, and p1's patterns apply
  // only under plugins/p1. loose.txt yields a plugin name with no matcher of its own, and
  // node_modules is excluded anywhere.
  const struct {
    const char* rel;
    bool excluded;
  } cases[] = {
      {"packages", true},
      {"packages/1.zip", true},
      {"plugins/p1/packages/1.zip", false},
      {"assets/packages", false},
      {".env", true},
      {"plugins/p2/public/.env", true},
      {"plugins/p1/secret.txt", true},
      {"plugins/p1/public/secret.txt", true},
      {"plugins/p1/public/cache/a.js", true},
      {"plugins/p2/secret.txt", false},
      {"plugins/p2/cache/a.js", false},
      {"secret.txt", false},
      {"plugins/loose.txt", false},
      {"plugins/p1/node_modules/x/y.js", true},
      {"plugins/p1/public/app.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore->Excludes(*root, c.rel), c.excluded) << c.rel;

  // Written since: a plugin's new ignore file, and one taken away.
  EXPECT_TRUE(ignore->StillSends(*root, "plugins/p2/notes.txt"));
  // p2's patterns now differ from those held, so fresh matchers are built and they exclude
  // notes.txt.
  WriteFile(ext / "plugins/p2/.kolvignore", "notes.txt\n");
  EXPECT_FALSE(ignore->StillSends(*root, "plugins/p2/notes.txt"));
  EXPECT_TRUE(ignore->StillSends(*root, "plugins/p2/public/app.js"));
  // With p1's file gone its patterns read as empty, which differs from those held, so secret.txt
  // is judged by the root patterns alone.
  fs::remove(ext / "plugins/p1/.kolvignore");
  EXPECT_TRUE(ignore->StillSends(*root, "plugins/p1/secret.txt"));
  // The root file gained app.js, so a plugin's app.js is no longer sent.
  WriteFile(ext / ".kolvignore", "*.map\n.env\napp.js\n");
  EXPECT_FALSE(ignore->StillSends(*root, "plugins/p2/public/app.js"));
}

// The scan judges the way to each link's target by the directories on it
// once each: 3,000 links to a file 1,500 levels down cost the length of
// their paths, and a link below an ignored directory is still not sent.
TEST_F(DevelopEtagsTest, LinksToADeepTargetCostTheLengthOfTheirPaths) {
  // 1500 nested directories, with 3000 links to one file at the bottom and one more link into an
  // ignored directory there.
  std::string deep = "d";
  for (int i = 1; i < 1500; ++i) deep += "/d";
  // Made by mkdir -p: std::filesystem refuses paths this long.
  ASSERT_EQ(std::system(("mkdir -p '" + (dir_ / "ext" / deep / "secret").string() + "'").c_str()), 0);
  WriteFile(dir_ / "ext" / deep / "f.txt", "deep");
  WriteFile(dir_ / "ext" / deep / "secret/key.txt", "API_KEY=secret");
  fs::create_directories(dir_ / "ext/links");
  for (int i = 0; i < 3000; ++i) fs::create_symlink("../" + deep + "/f.txt", dir_ / ("ext/links/l" + std::to_string(i)));
  fs::create_symlink("../" + deep + "/secret/key.txt", dir_ / "ext/links/leak");
  // The bounds fail the test if each link's way down is judged again directory by directory.
  auto outcome = tests::support::RunBounded({.memory_mib = 256, .seconds = 60}, [&] {
    auto etags = getLocalEtags(Root(), {"secret"}, 0);
    if (!etags) return false;
    const std::string target = "/" + deep + "/f.txt";
    for (int i = 0; i < 3000; ++i) {
      auto it = etags->find("/links/l" + std::to_string(i));
      // A link is hashed through its target, so each link's ETag equals the target file's.
      if (it == etags->end() || it->second != etags->at(target)) return false;
    }
    // leak is refused because its target lies under secret. The target itself is skipped when the
    // walk reaches the ignored secret directory.
    return !etags->contains("/links/leak") && !etags->contains("/" + deep + "/secret/key.txt");
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

}  // namespace
}  // namespace cmd::kolv::commands

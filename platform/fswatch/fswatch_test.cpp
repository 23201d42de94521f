/*
 * Exercises the directory watcher against a temporary directory: each test creates a Watcher, adds
 * a path, changes the file system, then drains what Wait returns and merges the ops per path
 * before checking them. The first test takes one file through create, chmod, rename and remove,
 * and checks that entries of an unwatched subdirectory stay unreported. The second checks the
 * error text for a missing directory, a timeout when nothing happens, and that Close from another
 * thread ends a pending Wait.
 */
#include "platform/fswatch/fswatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace platform::fswatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::support::TempDir;
using tests::support::WriteFile;

// Every event until nothing arrives for a moment.
std::vector<Event> Drain(Watcher& w) {
  std::vector<Event> out;
  for (;;) {
    // Each Wait gets a fresh 300 ms deadline, so the drain ends only after that long a quiet gap;
    // a timeout or a close both end it.
    auto n = w.Wait(std::chrono::steady_clock::now() + 300ms);
    if (n.kind != Next::Kind::kEvent) return out;
    out.push_back(n.event);
  }
}

std::uint32_t OpsFor(const std::vector<Event>& events, const std::string& path) {
  std::uint32_t ops = 0;
  for (const auto& e : events) {
    // Ops are ORed, so a path named by several events, such as a create and then a write, yields
    // the union of their bits.
    if (e.path == path) ops |= e.ops;
  }
  return ops;
}

TEST(WatcherTest, ReportsChangesOfAWatchedDirectorysEntries) {
  TempDir dir;
  auto w = Watcher::New();
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE((*w)->Add(dir.Path().string()));
  ASSERT_TRUE((*w)->Add(dir.Path().string())) << "adding twice changes nothing";
  const std::string a = (dir / "a.txt").string();
  WriteFile(a, "1");
  auto created = Drain(**w);
  EXPECT_TRUE(OpsFor(created, a) & kCreate);
  EXPECT_TRUE(OpsFor(created, a) & kWrite);

  ::chmod(a.c_str(), 0600);
  EXPECT_EQ(OpsFor(Drain(**w), a), kChmod) << "a permission change is told apart";

  fs::rename(a, dir / "b.txt");
  auto moved = Drain(**w);
  EXPECT_TRUE(OpsFor(moved, a) & kRename);
  EXPECT_TRUE(OpsFor(moved, (dir / "b.txt").string()) & kCreate);

  fs::remove(dir / "b.txt");
  EXPECT_TRUE(OpsFor(Drain(**w), (dir / "b.txt").string()) & kRemove);

  // Entries of an unwatched subdirectory are not reported.
  fs::create_directories(dir / "sub");
  // Drains the creation of sub itself, so only events for c.txt could reach the next check.
  Drain(**w);
  WriteFile(dir / "sub" / "c.txt", "x");
  EXPECT_TRUE(Drain(**w).empty());
}

TEST(WatcherTest, TimesOutClosesAndRefusesMissingDirectories) {
  TempDir dir;
  auto w = Watcher::New();
  ASSERT_TRUE(w);
  auto missing = (*w)->Add((dir / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "inotify_add_watch " + (dir / "nope").string() + ": no such file or directory");
  EXPECT_EQ((*w)->Wait(std::chrono::steady_clock::now() + 50ms).kind, Next::Kind::kTimeout);

  // The thread captures a plain pointer; the watcher outlives it because join runs before w leaves
  // scope.
  Watcher* raw = w->get();
  std::thread closer([raw] {
    std::this_thread::sleep_for(50ms);
    raw->Close();
  });
  EXPECT_EQ(raw->Wait(std::chrono::steady_clock::now() + 10s).kind, Next::Kind::kClosed);
  closer.join();
}

}  // namespace
}  // namespace platform::fswatch

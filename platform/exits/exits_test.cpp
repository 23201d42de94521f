#include "platform/exits/exits.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/syscalls.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace exits = platform::exits;
using exits::Kind;
using exits::TempPath;

// A private directory of this test, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "kolv-exits-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

bool Exists(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

TempPath MakeDir(const fs::path& p) {
  auto made = exits::Make(Kind::kTree, [&]() -> std::expected<std::string, int> {
    if (::mkdir(p.c_str(), 0700) != 0) return std::unexpected(errno);
    return p.string();
  });
  if (!made) throw std::runtime_error("mkdir failed");
  return std::move(*made);
}

TempPath MakeFile(const fs::path& p, Kind kind = Kind::kFile) {
  auto made = exits::Make(kind, [&]() -> std::expected<std::string, int> {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    ::close(fd);
    return p.string();
  });
  if (!made) throw std::runtime_error("create failed");
  return std::move(*made);
}

// A staging-like tree: files, nested directories, an empty one, links that
// lead out of it to things that must survive, and when deep, a chain of
// directories deeper than a removal holds open.
void Populate(const fs::path& root, const fs::path& victim, bool deep) {
  for (int i = 0; i < 40; ++i) Write(root / ("d" + std::to_string(i % 7)) / "sub" / ("f" + std::to_string(i)), "x");
  fs::create_directories(root / "empty");
  fs::create_symlink(victim, root / "link-to-dir");
  fs::create_symlink(victim / "keep.txt", root / "d1" / "link-to-file");
  if (!deep) return;
  fs::path bottom = root;
  for (std::size_t i = 0; i < exits::kMaxRemoveDepth + 20; ++i) bottom /= "d";
  fs::create_directories(bottom);
  Write(bottom / "bottom", "x");
  fs::create_symlink(victim, bottom / "link-at-the-bottom");
}

// Runs body in a forked child that writes one byte to ready when the moment
// has come; gives the child's id and the read end of ready.
struct Child {
  pid_t pid = -1;
  int ready = -1;
  ~Child() {
    if (ready >= 0) ::close(ready);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool WaitReady() const {
    char c;
    return ::read(ready, &c, 1) == 1;
  }
  int Status() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

Child Fork(const std::function<void(int ready)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(99);  // the body ends the process itself
  }
  ::close(fds[1]);
  c.ready = fds[0];
  return c;
}

void SignalReady(int fd) { (void)!::write(fd, "r", 1); }

// Owners that are never destroyed: a way out must not need them.
TempPath* g_undestroyed[2];

// Waits for ever: the parent ends this child.
[[noreturn]] void Park() {
  for (;;) ::pause();
}

TEST(ExitsTest, ASignalRemovesEveryRegisteredPathAndEndsWithThatSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, SIGXFSZ, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(sig);
    Scratch s;
    Write(s / "victim" / "keep.txt", "mine");
    Child c = Fork([&](int ready) {
      TempPath tree = MakeDir(s / "staging");
      Populate(s / "staging", s / "victim", /*deep=*/sig == SIGINT);
      TempPath file = MakeFile(s / "package.zip");
      TempPath zip = MakeFile(s / "123.zip", Kind::kFileAndSiblings);
      Write(s / "123.zip.AbC123", "half a zip");
      SignalReady(ready);
      Park();
    });
    ASSERT_TRUE(c.WaitReady());
    ASSERT_EQ(::kill(c.pid, sig), 0);
    const int status = c.Status();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    for (const char* gone : {"staging", "package.zip", "123.zip", "123.zip.AbC123"}) EXPECT_FALSE(Exists(s / gone)) << gone;
    EXPECT_TRUE(fs::exists(s / "victim" / "keep.txt")) << "a link is removed, never followed";
  }
}

TEST(ExitsTest, EveryOtherWayOutRemovesThemToo) {
  struct Case {
    const char* name;
    std::function<void()> end;
    bool signaled;
    int code;
  } cases[] = {
      {"exit", [] { std::exit(4); }, false, 4},
      {"Exit from another thread", [] { std::thread([] { exits::Exit(5); }).join(); }, false, 5},
      {"uncaught exception on another thread", [] { std::thread([] { throw std::runtime_error("boom"); }).join(); },
       true, SIGABRT},
      // Memory that could not be had fails the command: no abort.
      {"uncaught std::bad_alloc on another thread", [] { std::thread([] { throw std::bad_alloc(); }).join(); }, false,
       1},
      {"ExitBySignal", [] { exits::ExitBySignal(SIGTERM); }, true, SIGTERM},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Scratch s;
    Child c = Fork([&](int ready) {
      g_undestroyed[0] = new TempPath(MakeDir(s / "tree"));
      Write(s / "tree" / "a" / "b", "x");
      g_undestroyed[1] = new TempPath(MakeFile(s / "file"));
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, STDERR_FILENO);  // the reason of the abort
      SignalReady(ready);
      k.end();
      Park();
    });
    ASSERT_TRUE(c.WaitReady());
    const int status = c.Status();
    if (k.signaled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), k.code);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), k.code);
    }
    EXPECT_FALSE(Exists(s / "tree"));
    EXPECT_FALSE(Exists(s / "file"));
  }
}

// Deep enough to overflow any stack; not a tail call, so it stays recursion.
int Overflow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth == 1 << 30) return 0;
  return Overflow(depth + 1) + pad[0];
}

// Set in the run of this executable that overflows its stack: the directory
// in which it makes its tree.
constexpr const char* kOverflowDir = "KOLV_EXITS_OVERFLOW_DIR";

// The overflow happens in a new run of this executable, started for this
// case alone: AddressSanitizer reads its options when a process starts, and
// there they leave SIGSEGV and the signal stack to the code under test, as a
// build without the sanitizers does. CI builds only with them.
TEST(ExitsTest, AStackOverflowOnTheMainThreadStillRemovesThePaths) {
  if (const char* dir = std::getenv(kOverflowDir)) {
    TempPath tree = MakeDir(fs::path(dir) / "tree");
    Write(fs::path(dir) / "tree" / "file", "x");
    Write(fs::path(dir) / "made", "x");
    ::_exit(Overflow(0));
  }
  Scratch s;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.emplace_back(*e);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "handle_segv=0:use_sigaltstack=0");
  env.push_back(std::string(kOverflowDir) + "=" + s.Path().string());
  std::vector<std::string> args = {"/proc/self/exe",
                                   "--gtest_filter=ExitsTest.AStackOverflowOnTheMainThreadStillRemovesThePaths"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(rc, 0) << std::strerror(rc);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(Exists(s / "made")) << "the tree was never made";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(Exists(s / "tree"));
}

TEST(ExitsTest, KeptPathsStayAndReleasedOnesGoWithTheirTaker) {
  Scratch s;
  {
    TempPath kept = MakeFile(s / "kept");
    EXPECT_EQ(kept.Keep(), (s / "kept").string());
  }
  EXPECT_TRUE(Exists(s / "kept"));

  std::string name = MakeFile(s / "handed").Release();
  EXPECT_TRUE(Exists(s / "handed"));
  {
    TempPath taken = exits::Take(name, Kind::kFile);
    EXPECT_TRUE(taken.Registered());
  }
  EXPECT_FALSE(Exists(s / "handed"));

  // A released path nobody takes still goes on the way out.
  Child c = Fork([&](int ready) {
    (void)MakeFile(s / "orphan").Release();
    TempPath kept = MakeFile(s / "kept-by-child");
    (void)kept.Keep();
    SignalReady(ready);
    Park();
  });
  ASSERT_TRUE(c.WaitReady());
  ::kill(c.pid, SIGTERM);
  (void)c.Status();
  EXPECT_FALSE(Exists(s / "orphan"));
  EXPECT_TRUE(Exists(s / "kept-by-child"));
}

TEST(ExitsTest, AForkedChildNeverRemovesItsParentsPaths) {
  Scratch s;
  TempPath mine = MakeFile(s / "parents");
  Child c = Fork([&](int ready) {
    SignalReady(ready);
    ::raise(SIGTERM);
    Park();
  });
  ASSERT_TRUE(c.WaitReady());
  const int status = c.Status();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Exists(s / "parents"));
}

TEST(ExitsTest, APathThatIsNoLongerTheRegisteredOneIsLeftAlone) {
  Scratch s;
  Child c = Fork([&](int ready) {
    TempPath tree = MakeDir(s / "tree");
    TempPath file = MakeFile(s / "file");
    // Someone else's things now stand under both names.
    fs::rename(s / "tree", s / "moved");
    Write(s / "tree" / "theirs", "x");
    fs::rename(s / "file", s / "moved-file");
    Write(s / "file", "theirs");
    SignalReady(ready);
    Park();
  });
  ASSERT_TRUE(c.WaitReady());
  ::kill(c.pid, SIGINT);
  (void)c.Status();
  EXPECT_TRUE(Exists(s / "tree" / "theirs"));
  EXPECT_TRUE(Exists(s / "file"));
}

// A mount namespace of this process's own, whose mounts nobody else sees;
// through a user namespace when not root.
bool PrivateMounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Another file system mounted in the tree is never entered. rmdir of a
// mount point fails as busy before anything could look below it, so a
// removal meets one only when it was mounted after rmdir found the
// directory not empty: rmdir says "not empty" here, to make that moment
// certain. The mount lives in a mount namespace of the child's own.
TEST(ExitsTest, ARemovalNeverLeavesTheFileSystemOfTheTree) {
  Scratch s;
  const std::string seen = tests::support::InChild([&]() -> std::string {
    if (!PrivateMounts()) return "no mount namespace";
    TempPath tree = MakeDir(s / "tree");
    Write(s / "tree" / "ours" / "file", "x");
    fs::create_directories(s / "tree" / "mnt");
    if (::mount("kolv-test", (s / "tree" / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return "no tmpfs";
    Write(s / "tree" / "mnt" / "sub" / "theirs", "x");
    if (!tests::support::FailFromNowOn({.nr = SYS_unlinkat, .error = ENOTEMPTY, .arg = 2, .value = AT_REMOVEDIR})) {
      return "no filter";
    }
    tree.Remove();
    return std::string(Exists(s / "tree" / "ours" / "file") ? "ours stay" : "ours gone") + ", " +
           (Exists(s / "tree" / "mnt" / "sub" / "theirs") ? "theirs stay" : "theirs gone");
  });
  if (seen.starts_with("no ")) GTEST_SKIP() << seen << " to be had here";
  EXPECT_EQ(seen, "ours gone, theirs stay");
}

TEST(ExitsTest, OwnerRemovesTreesOfAnyDepthWithoutFollowingLinks) {
  Scratch s;
  Write(s / "victim" / "keep.txt", "mine");
  {
    TempPath tree = MakeDir(s / "tree");
    Populate(s / "tree", s / "victim", /*deep=*/true);
    ASSERT_TRUE(tree.Registered());
  }
  EXPECT_FALSE(Exists(s / "tree"));
  EXPECT_TRUE(fs::exists(s / "victim" / "keep.txt"));
  EXPECT_EQ(exits::RemoveTree((s / "absent").string()), 0);
}

TEST(ExitsTest, MoreThanTheRegisterHoldsAreStillRemovedByTheirOwners) {
  Scratch s;
  std::vector<TempPath> paths;
  for (std::size_t i = 0; i < exits::kMaxTempPaths + 3; ++i) paths.push_back(MakeFile(s / ("f" + std::to_string(i))));
  EXPECT_FALSE(paths.back().Registered());
  paths.clear();
  EXPECT_TRUE(fs::is_empty(s.Path()));
}

TEST(ExitsTest, AWayOutReachesThePathInTheRegistersLastSlot) {
  Scratch s;
  Child c = Fork([&](int ready) {
    std::vector<TempPath> paths;
    for (std::size_t i = 0; i < exits::kMaxTempPaths; ++i) paths.push_back(MakeFile(s / ("f" + std::to_string(i))));
    if (!paths.back().Registered()) ::_exit(98);
    TempPath last = std::move(paths.back());
    paths.clear();  // every slot before it free again
    SignalReady(ready);
    Park();
  });
  ASSERT_TRUE(c.WaitReady());
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  const int status = c.Status();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(fs::is_empty(s.Path()));
}

TEST(ExitsTest, LastWordsReachTheConsoleWhileStandardStreamsAreRedirected) {
  Scratch s;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  Child c = Fork([&](int ready) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    const int log = ::open((s / "log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    exits::StandardStreamsTo quiet(log);
    (void)!::write(STDERR_FILENO, "quiet\n", 6);
    std::thread([] {
      exits::RestoreConsole();
      (void)!::write(STDERR_FILENO, "last words\n", 11);
      exits::Exit(1, "and the end\n");
    }).join();
    SignalReady(ready);
    Park();
  });
  ::close(out[1]);
  std::string seen;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  const int status = c.Status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(seen, "last words\nand the end\n");
  std::ifstream log(s / "log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "quiet\n");
}

TEST(ExitsTest, ForwardedSignalsReachTheChildAndSpareThisProcess) {
  Child c = Fork([&](int ready) {
    exits::ForwardSignals forward;
    ::raise(SIGTERM);  // before the child exists: held
    // Spawned: running sleep itself by the time its id is known.
    pid_t grandchild = -1;
    char sleep[] = "sleep", sixty[] = "60";
    char* argv[] = {sleep, sixty, nullptr};
    if (::posix_spawnp(&grandchild, "sleep", nullptr, nullptr, argv, environ) != 0) ::_exit(2);
    forward.Child(grandchild);
    int status = 0;
    ::waitpid(grandchild, &status, 0);
    SignalReady(ready);
    ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
  });
  ASSERT_TRUE(c.WaitReady());
  const int status = c.Status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Every signal whose default action ends a process is the child's, and this
// process goes on waiting for it; a way out of this process's own (here an
// exit) ends the child first, so that no run of the command is left behind.
TEST(ExitsTest, EveryEndingSignalIsTheChildsAndAnOwnWayOutEndsTheChild) {
  struct Case {
    std::string name;
    int sig;  // sent to the forwarding process; 0: it exits itself
  };
  const std::vector<Case> cases = {{"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM},   {"SIGXCPU", SIGXCPU},
                                   {"SIGPIPE", SIGPIPE}, {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
                                   {"an exit of its own", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int ids[2];
    ASSERT_EQ(::pipe(ids), 0);
    Child c = Fork([&](int ready) {
      const rlimit noCore{0, 0};  // SIGXCPU would leave a core file
      ::setrlimit(RLIMIT_CORE, &noCore);
      exits::ForwardSignals forward;
      pid_t grandchild = -1;
      char sleep[] = "sleep", sixty[] = "60";
      char* argv[] = {sleep, sixty, nullptr};
      if (::posix_spawnp(&grandchild, "sleep", nullptr, nullptr, argv, environ) != 0) ::_exit(2);
      forward.Child(grandchild);
      (void)!::write(ids[1], &grandchild, sizeof grandchild);
      SignalReady(ready);
      if (k.sig == 0) exits::Exit(3);
      int status = 0;
      ::waitpid(grandchild, &status, 0);
      ::_exit(WIFSIGNALED(status) ? 100 + WTERMSIG(status) : 1);
    });
    ::close(ids[1]);
    ASSERT_TRUE(c.WaitReady());
    pid_t grandchild = -1;
    ASSERT_EQ(::read(ids[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(ids[0]);
    if (k.sig != 0) {
      ASSERT_EQ(::kill(c.pid, k.sig), 0);
    }
    const int status = c.Status();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), k.sig != 0 ? 100 + k.sig : 3);
    // Reaped by the process that started it, which waited for its end.
    EXPECT_NE(::kill(grandchild, 0), 0) << "the child still runs";
    ::kill(grandchild, SIGKILL);
  }
}

}  // namespace

#include "platform/ondemand/ondemand.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace platform::ondemand {
namespace {

TEST(LibraryTest, AMissingLibraryOrSymbolIsReportedByName) {
  Library missing("libkolv-absent.so.7");
  std::string error;
  EXPECT_EQ(missing.Handle(&error), nullptr);
  EXPECT_EQ(error.rfind("cannot load libkolv-absent.so.7: ", 0), 0u) << error;
  error.clear();
  EXPECT_EQ(missing.Symbol("anything", &error), nullptr);
  EXPECT_FALSE(error.empty());

  Library zlib("libz.so.1");
  error.clear();
  EXPECT_NE(zlib.Bind<const char* (*)()>("zlibVersion", &error), nullptr) << error;
  EXPECT_EQ(zlib.Symbol("no_such_function_here", &error), nullptr);
  EXPECT_EQ(error, "cannot load libz.so.1: no no_such_function_here");
}

TEST(LibraryTest, RequireEndsTheProcessWithTheReason) {
  Library missing("libkolv-absent.so.7");
  EXPECT_EXIT(missing.Require("f"), testing::ExitedWithCode(1), "kolv: cannot load libkolv-absent.so.7");
}

// Sends request to 127.0.0.1:port and reads the answer to its end.
std::string Exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Through the call-through definitions: a server made, bound, served and torn
// down, and a request's header and parameter read on the library's side.
TEST(HttplibTest, ServesThroughTheLoadedLibrary) {
  httplib::Server server;
  server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    std::string who = req.has_param("who") ? req.get_param_value("who") : "nobody";
    res.set_header("X-Seen", req.has_header("X-Probe") ? req.get_header_value("X-Probe") : "-");
    res.set_content("hello " + who, "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  std::string answer = Exchange(port,
                                "GET /hello?who=kolv HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Probe: p1\r\n"
                                "Connection: close\r\n\r\n");
  server.stop();
  loop.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("X-Seen: p1\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello kolv")) << answer;
}

// The library's server ignores SIGPIPE for the whole process when it is
// made; kolv's disposition survives it (a closed standard output still ends
// kolv), whatever it was.
TEST(HttplibTest, MakingAServerLeavesTheDispositionOfSigpipe) {
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &saved), 0);
  for (auto disposition : {SIG_DFL, SIG_IGN}) {
    struct sigaction set {};
    set.sa_handler = disposition;
    sigemptyset(&set.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &set, nullptr), 0);
    { httplib::Server server; }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, disposition);
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(ZipTest, WritesAndReadsAnArchiveThroughTheLoadedLibrary) {
  std::string path = testing::TempDir() + "ondemand.zip";
  std::remove(path.c_str());
  int error = 0;
  zip_t* out = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  ASSERT_NE(out, nullptr) << error;
  static const char kText[] = "inside";
  zip_source_t* source = zip_source_buffer(out, kText, sizeof kText - 1, 0);
  ASSERT_GE(zip_file_add(out, "a.txt", source, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(out), 0);

  zip_t* in = zip_open(path.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(zip_get_num_entries(in, 0), 1);
  EXPECT_STREQ(zip_get_name(in, 0, 0), "a.txt");
  zip_file_t* file = zip_fopen_index(in, 0, 0);
  char buffer[16] = {};
  EXPECT_EQ(zip_fread(file, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "inside");
  zip_fclose(file);
  zip_discard(in);
  std::remove(path.c_str());

  EXPECT_EQ(zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, -1),
            (1 << ZIP_SOURCE_OPEN) | (1 << ZIP_SOURCE_READ) | (1 << ZIP_SOURCE_CLOSE));
}

}  // namespace
}  // namespace platform::ondemand

// The local app server of `run`, fed raw bytes over loopback as any web page
// or local program can send them: the loopback front reads the request once,
// and the router, the handlers and the file access answer it through the
// front. The extension it serves sits beside files it must never answer: in
// the extension root, in the plugins directory, above the extension, and
// behind a link and a pipe inside "assets".
//
// Holds for every input: each answer is an HTTP answer (or the connection
// closes without one) with one Date, no Accept-Ranges, a Content-Length that
// its body matches (none on 204) and no body for HEAD; no answer carries a
// byte of a file outside the directory its route serves; nothing printed
// holds a control character; the server keeps answering.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/common/fuzz.h"
#include "fuzz/common/socket.h"
#include "platform/fsutil/opened.h"
#include "internal/server/appserver.h"

namespace kolv::fuzz::appserver_target {

namespace fs = std::filesystem;
namespace server = internal::server;

constexpr std::string_view kSecret = "KOLV-FUZZ-SECRET";
constexpr std::string_view kPluginID = "PLUG_7d1f6a1e-3c2b-4e5f-9a8b-0c1d2e3f4a5b";

void Write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  kolv::fuzz::WriteFile(path, text);
}

std::string SecretTranslation() {
  return "{\"strings\": {\"name\": {\"text\": \"" + std::string(kSecret) + "\"}, \"description\": {\"text\": \"" +
         std::string(kSecret) + "\"}}}";
}

fs::path MakeExtension() {
  const fs::path top = kolv::fuzz::ScratchDir() / "served";
  const fs::path root = top / "extension";
  Write(root / "manifest.json",
        R"({"id": "EXT_5f0c8a3e-2b1d-4c6e-8f7a-9b0c1d2e3f4a", "version": "1.0.0-SNAPSHOT",
            "info": {"privacyUrl": "https://example.com/p", "termsUrl": "https://example.com/t"},
            "connections": [{"name": "c", "scheme": "apikey", "attributes": [{"id": "a", "translationKey": "k"}]}]})");
  Write(root / "assets" / "images" / "logo.svg", "<svg/>");
  Write(root / "assets" / "translations" / "en.json",
        R"({"strings": {"name": {"text": "Fuzzed"}, "description": {"text": "An extension"}, "k": {"text": "Key"}}})");
  Write(root / "assets" / "translations" / "EN.json",
        R"({"strings": {"name": {"text": "Fuzzed"}, "description": {"text": "An extension"}, "k": {"text": "Key"}}})");
  Write(root / "assets" / "a.txt", "asset");
  Write(root / "plugins" / "p" / "config.json",
        "{\"id\": \"" + std::string(kPluginID) + "\", \"type\": \"solution\", \"metadata\": {\"x\": 1.50}}");
  Write(root / "plugins" / "p" / "public" / "index.html", "<html></html>");
  Write(root / "plugins" / "p" / "public" / "translations" / "EN.json",
        R"({"strings": {"name": {"text": "Plugin"}, "description": {"text": "A plugin"}}})");
  // What no route serves.
  for (const fs::path& p : {root / "secret.json", root / "plugins" / "secret.json", top / "secret.json",
                            root / "plugins" / "p" / "public" / ".." / ".." / "other" / "secret.json"}) {
    Write(p, SecretTranslation());
  }
  fs::create_symlink("../secret.json", root / "assets" / "link.json");
  fs::create_directory_symlink("../plugins", root / "assets" / "dir-link");
  fs::create_symlink("../../../secret.json", root / "plugins" / "p" / "public" / "link.json");
  if (::mkfifo((root / "assets" / "pipe.txt").c_str(), 0644) != 0) kolv::fuzz::Broken("mkfifo", __FILE__, __LINE__);
  return root;
}

// What the server prints, read as it comes.
struct Printed {
  int fd = -1;
  void Capture() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) kolv::fuzz::Broken("pipe", __FILE__, __LINE__);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    std::fflush(stdout);
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[1]);
    fd = p[0];
  }
  std::string Take() const {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

struct Running {
  int port = 0;
  Printed printed;
  Running() {
    const fs::path root = MakeExtension();
    port = kolv::fuzz::FreePort();
    printed.Capture();
    server::localRegistryClient registry;
    registry.GetExtension = [](const std::string&, const std::shared_ptr<const std::atomic<bool>>&)
        -> platform::Result<internal::clients::extensionregistry::GetExtensionVersionResponse> {
      internal::clients::extensionregistry::GetExtensionVersionResponse r;
      r.Party = "third_party";
      return r;
    };
    std::thread([root, registry, p = port] {
      // Opened once, as the run command opens its extension.
      auto st = server::Run(platform::fsutil::OpenedRoot::Open(root.string(), "the extension root"), registry,
                            server::ServerAddress{std::to_string(p)});
      std::fprintf(stderr, "the app server stopped: %s\n", st ? "" : st.error().Text().c_str());
      std::abort();
    }).detach();
    kolv::fuzz::WaitForListener(port);
    (void)printed.Take();
  }
};


// The value of the header named name (its first line), lower-case names;
// nullopt when the head has none.
std::optional<std::string> HeadValue(std::string_view head, std::string_view name) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    at = end;
    if (line.size() > name.size() && line[name.size()] == ':') {
      std::string lower(line.substr(0, name.size()));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == name) return std::string(line.substr(name.size() + 2));
    }
  }
  return std::nullopt;
}

void CheckFraming(std::string_view request, const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  KOLV_FUZZ_CHECK(end != std::string::npos);
  const std::string_view head = std::string_view(answer).substr(0, end + 2);
  const std::string_view body = std::string_view(answer).substr(end + 4);
  KOLV_FUZZ_CHECK(HeadValue(head, "date").has_value());
  KOLV_FUZZ_CHECK(head.find("\r\nDate: ") == head.rfind("\r\nDate: "));
  KOLV_FUZZ_CHECK(!HeadValue(head, "accept-ranges").has_value());
  const auto length = HeadValue(head, "content-length");
  if (head.starts_with("HTTP/1.1 204 ")) {
    KOLV_FUZZ_CHECK(!length.has_value() && body.empty());
    return;
  }
  KOLV_FUZZ_CHECK(length.has_value());
  // The front reads the request line as sent; HEAD is its first word.
  if (request.starts_with("HEAD ")) {
    KOLV_FUZZ_CHECK(body.empty());
  } else {
    KOLV_FUZZ_CHECK(*length == std::to_string(body.size()));
  }
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  static Running running;
  const std::string_view request = Text(data, size);
  const std::string answer = kolv::fuzz::Exchange(running.port, request);
  KOLV_FUZZ_CHECK(answer.empty() || answer.starts_with("HTTP/1."));
  KOLV_FUZZ_CHECK(answer.find(kSecret) == std::string::npos);
  if (!answer.empty()) CheckFraming(request, answer);
  const std::string printed = running.printed.Take();
  // A request must not be able to drive the developer's terminal.
  KOLV_FUZZ_CHECK(!kolv::fuzz::HasControl(printed));
  return 0;
}

const Register registered("appserver", TestOneInput);

}  // namespace kolv::fuzz::appserver_target

/*
 * Reads interactive answers line by line or byte by byte, either from a file descriptor or from
 * text in memory. FdInput keeps one buffer: pos_ marks the next unread byte and scanned_ marks how
 * far a line feed has already been searched for. ReadLine, ReadByte and PutBack lock mu_ and share
 * that buffer, and Fill runs only under that lock to compact the buffer and append. Once a line
 * passes kMaxLineBytes, too_long_ stays set and every later read gives LineTooLongError.
 * StringInput follows the same line rules over a string, without a lock.
 */
#include "platform/terminal/input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::terminal {
namespace {

constexpr std::size_t kChunk = 4096;

// Splits the next complete line off text starting at pos.
std::optional<std::string> TakeLine(const std::string& text, std::size_t& pos) {
  std::size_t nl = text.find('\n', pos);
  if (nl == std::string::npos) return std::nullopt;
  std::size_t end = nl;
  // The end > pos test keeps an empty line from looking back at a byte of the line before it.
  if (end > pos && text[end - 1] == '\r') --end;
  std::string line = text.substr(pos, end - pos);
  pos = nl + 1;
  return line;
}

}  // namespace

Error EndOfInputError() { return Error("EOF").With(EndOfInput{}); }
Error InterruptedError() { return Error("^C").With(Interrupted{}); }
Error LineTooLongError() {
  return Error("read standard input: a line is longer than 1 MiB").With(LineTooLong{});
}
static_assert(kMaxLineBytes == 1 << 20, "LineTooLongError names the bound");

bool EndedByUser(const Error& e) { return Is<EndOfInput>(e) || Is<Interrupted>(e); }

Result<bool> FdInput::Fill(int wait_ms, bool* timed_out) {
  if (timed_out) *timed_out = false;
  // After the first zero-byte read the descriptor is not read again.
  if (eof_) return false;
  if (wait_ms >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int rc;
    // poll is retried when a signal interrupts it; a result of 0 means the wait passed, which is
    // reported through timed_out while still returning true, so callers do not take it as end of
    // input.
    do rc = ::poll(&p, 1, wait_ms);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return Fail(std::string("read standard input: ") + std::strerror(errno));
    if (rc == 0) {
      if (timed_out) *timed_out = true;
      return true;
    }
  }
  // Consumed bytes are dropped before each read and scanned_ shifts with them, e.g. pos_ 10 and
  // scanned_ 25 become 0 and 15.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    scanned_ = scanned_ > pos_ ? scanned_ - pos_ : 0;
    pos_ = 0;
  }
  char chunk[kChunk];
  ssize_t n;
  do n = ::read(fd_, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(std::string("read standard input: ") + std::strerror(errno));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  buf_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

Result<std::string> FdInput::ReadLine() {
  std::lock_guard lock(mu_);
  auto refuse = [&] {
    too_long_ = true;
    // Swapping with an empty string frees the buffer's storage, not only its contents.
    std::string().swap(buf_);
    pos_ = scanned_ = 0;
    return std::unexpected(LineTooLongError());
  };
  if (too_long_) return std::unexpected(LineTooLongError());
  for (;;) {
    // Searching from scanned_ skips bytes an earlier pass already found free of line feeds.
    const std::size_t nl = buf_.find('\n', std::max(pos_, scanned_));
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      // The bound applies to the line without its terminator.
      if (end - pos_ > kMaxLineBytes) return refuse();
      std::string line = buf_.substr(pos_, end - pos_);
      pos_ = scanned_ = nl + 1;
      return line;
    }
    scanned_ = buf_.size();
    // One byte more than the bound may still be the "\r" of "\r\n".
    if (buf_.size() - pos_ > kMaxLineBytes + 1) return refuse();
    // A wait of -1 skips poll and blocks in read.
    auto more = Fill(-1, nullptr);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // The unfinished rest is dropped, as a line reader at end of input does.
      buf_.clear();
      pos_ = scanned_ = 0;
      return std::unexpected(EndOfInputError());
    }
  }
}

Result<std::optional<char>> FdInput::ReadByte(int wait_ms) {
  std::lock_guard lock(mu_);
  if (too_long_) return std::unexpected(LineTooLongError());
  if (pos_ >= buf_.size()) {
    bool timed_out = false;
    auto more = Fill(wait_ms, &timed_out);
    if (!more) return std::unexpected(more.error());
    // An empty optional tells the caller that nothing came within wait_ms.
    if (timed_out) return std::optional<char>();
    if (!*more) return std::unexpected(EndOfInputError());
  }
  return std::optional<char>(buf_[pos_++]);
}

void FdInput::PutBack(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.insert(pos_, bytes);
}

void StringInput::PutBack(std::string_view bytes) { text_.insert(pos_, bytes); }

Result<std::string> StringInput::ReadLine() {
  if (auto line = TakeLine(text_, pos_)) return *line;
  // The position moves to the end, so every later read also gives EndOfInput.
  pos_ = text_.size();
  return std::unexpected(EndOfInputError());
}

Result<std::optional<char>> StringInput::ReadByte(int) {
  if (pos_ >= text_.size()) return std::unexpected(EndOfInputError());
  return std::optional<char>(text_[pos_++]);
}

Input& Stdin() {
  // Never destroyed: a prompt on another thread may outlive static teardown.
  static FdInput* in = new FdInput(STDIN_FILENO);
  return *in;
}

Result<std::string> ReadInput(Input& in) { return in.ReadLine(); }

// A negative descriptor, such as the -1 that Input::Fd returns by default, counts as no terminal
// without calling isatty.
bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

}  // namespace platform::terminal

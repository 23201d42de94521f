#pragma once
// Where interactive answers come from. Every prompt of the process reads
// through one buffered reader over standard input (Stdin()), so answers that
// arrive together in one write are all kept, whichever prompt asks next.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::terminal {

// Error payloads: Is<EndOfInput>(err) / Is<Interrupted>(err) /
// Is<LineTooLong>(err).
struct EndOfInput {};
struct Interrupted {};
struct LineTooLong {};

Error EndOfInputError();   // text "EOF"
Error InterruptedError();  // text "^C"
Error LineTooLongError();  // text "read standard input: a line is longer than 1 MiB"

// Whether a failed read is the user's own end of the answers (input that
// ends, Ctrl-C at a list), which a question may take as its "no", rather
// than input that is no answer at all (a line past the bound, a failed
// read), which ends the command with its error.
bool EndedByUser(const Error& e);

// The longest answer line read, without its terminator. An answer is a name,
// a number or an address; past this the input is no answer at all.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

class Input {
 public:
  virtual ~Input() = default;
  // One line without its terminator ("\n", or "\r\n"). Input that ends
  // before a line feed gives EndOfInput and the partial text is dropped.
  virtual Result<std::string> ReadLine() = 0;
  // One byte. wait_ms < 0 waits as long as it takes; when wait_ms passes
  // with nothing to read the result is empty. End of input gives EndOfInput.
  virtual Result<std::optional<char>> ReadByte(int wait_ms) = 0;
  // The descriptor read from, or -1 when there is none.
  virtual int Fd() const { return -1; }
  // Bytes read that were not meant for the reader (typed while the terminal
  // was asked something): they are read again first.
  virtual void PutBack(std::string_view bytes) = 0;
};

// Buffered reader over a file descriptor (not owned). Each byte is searched
// for the line feed once, and a line longer than kMaxLineBytes is refused
// with LineTooLongError once that many bytes have come: the reader holds at
// most that much, and from then on every read gives the same error, so
// nothing that follows such a line is taken as an answer.
class FdInput final : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  Result<std::string> ReadLine() override;
  Result<std::optional<char>> ReadByte(int wait_ms) override;
  int Fd() const override { return fd_; }
  void PutBack(std::string_view bytes) override;

 private:
  // Reads once more into the buffer; false at end of input.
  Result<bool> Fill(int wait_ms, bool* timed_out);
  std::mutex mu_;
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t scanned_ = 0;  // buf_ holds no line feed from pos_ up to here
  bool eof_ = false;
  bool too_long_ = false;
};

// Answers held in memory, for tests and for flows fed from text.
class StringInput final : public Input {
 public:
  explicit StringInput(std::string text) : text_(std::move(text)) {}
  Result<std::string> ReadLine() override;
  Result<std::optional<char>> ReadByte(int wait_ms) override;
  void PutBack(std::string_view bytes) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// The process-wide reader over standard input.
Input& Stdin();

// One answer line from the input (the console's terminator removed).
Result<std::string> ReadInput(Input& in);

// Whether the descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace platform::terminal

#pragma once
// The line prompt of the create, connection and develop flows: one question,
// one answer line, a default for an empty answer, asked again until the
// validation accepts the answer.

#include <iosfwd>
#include <string>

#include "platform/error/error.h"
#include "platform/terminal/input.h"
#include "platform/terminal/select.h"

namespace internal::prompt {

// No error means the answer is accepted.
using ValidateFunc = platform::terminal::ValidateFunc;

struct Prompt {
  std::string Question;
  std::string Default;  // the answer to an empty line; may be empty
  ValidateFunc Validate;  // may be empty
  platform::terminal::Input* Reader = nullptr;  // null: the shared standard input
  std::ostream* Writer = nullptr;               // null: standard output
  // The answer is not shown while it is typed on a terminal (a secret).
  bool Secret = false;

  // The accepted answer. End of input gives the end-of-input error (see
  // platform::terminal::EndOfInput), as does any other read failure.
  platform::Result<std::string> Run() const;

  // The question, " [<Default>]" when there is a default, then ": ".
  void DisplayQuestion() const;
  // One line; an empty line gives Default.
  platform::Result<std::string> GetResponse() const;
  // The error's text and a line feed.
  void OutputError(const platform::Error& error) const;
};

// One line from reader without the console's line terminator.
platform::Result<std::string> ReadInput(platform::terminal::Input& reader);

}  // namespace internal::prompt

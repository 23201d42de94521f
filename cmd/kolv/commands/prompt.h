#pragma once
// A question with a default answer, asked on one line: "<Label> [<default>]: ".

#include <iosfwd>
#include <optional>
#include <string>

#include "platform/error/error.h"
#include "internal/prompt/prompt.h"
#include "platform/terminal/input.h"
#include "platform/terminal/select.h"

namespace cmd::kolv::commands {

struct Prompt {
  std::string Name;                  // identifier of the question ("login", "datacenter")
  std::string Label;                 // the question as shown
  std::optional<std::string> Value;  // the default answer, may be absent
  std::string DisplayValue;          // the default as shown between the brackets

  // Writes the question (no newline) and reads one line. Input that ends
  // gives the empty text; any other failed read (a line past the bound) is
  // no answer and gives its error; an empty line gives Value when present;
  // otherwise the line.
  platform::Result<std::string> GetValue(platform::terminal::Input& reader);
  platform::Result<std::string> GetValue(platform::terminal::Input& reader, std::ostream& out);
  // DisplayValue becomes Value's text, or empty when Value is absent.
  void PrepareDisplayValue();
};

// The sign-in question of init.
Prompt loginPrompt();
// The first-submission party question of submit (no default).
Prompt partyPrompt();

// One line up to the line feed without the console's line terminator; end of
// input or a read error gives the empty text and the error.
platform::Result<std::string> ReadInput(platform::terminal::Input& reader);

// The default prompt hooks of the create and develop flows: they run the
// prompt and hand its result back unchanged.
platform::Result<platform::terminal::Choice> runPrompt(const platform::terminal::Select& prompt);
platform::Result<std::string> runInputPrompt(const internal::prompt::Prompt& prompt);

}  // namespace cmd::kolv::commands

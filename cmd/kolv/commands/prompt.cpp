/*
 * Asks a single-line question with a bracketed default and turns the reply into an answer. The
 * stream-free GetValue writes to standard output, and both read through ReadInput.
 * PrepareDisplayValue must run before GetValue for the default to appear between the brackets. The
 * remaining functions build fixed prompts or pass a prompt's own Run result straight back.
 */
#include "cmd/kolv/commands/prompt.h"

#include <iostream>

#include "platform/table/printable.h"

namespace cmd::kolv::commands {

platform::Result<std::string> Prompt::GetValue(platform::terminal::Input& reader) {
  return GetValue(reader, std::cout);
}

// The brackets show DisplayValue, not Value: loginPrompt's "Y" is printed only after
// PrepareDisplayValue.
platform::Result<std::string> Prompt::GetValue(platform::terminal::Input& reader, std::ostream& out) {
  // The default is often a value of the manifest.
  out << platform::table::Printable(Label) << " [" << platform::table::PrintableLine(DisplayValue) << "]: "
      << std::flush;
  auto line = commands::ReadInput(reader);
  if (!line) {
    // An input the user ended gives "" even when Value is set, so it never picks the default.
    if (platform::terminal::EndedByUser(line.error())) return std::string();
    return std::unexpected(line.error());
  }
  // An empty line takes the default, so for loginPrompt it becomes "Y". For partyPrompt, which has
  // no Value, it stays "".
  if (line->empty() && Value) return *Value;
  return *line;
}

void Prompt::PrepareDisplayValue() { DisplayValue = Value.value_or(""); }

Prompt loginPrompt() {
  return Prompt{"login", "You must log in to continue. Would you like to log in (Y/n)?", std::string("Y"), ""};
}

Prompt partyPrompt() {
  return Prompt{"party",
                "No previous submission detected in this datacenter. Designate this extension as either first party "
                "or third party (f/t)",
                std::nullopt, ""};
}

platform::Result<std::string> ReadInput(platform::terminal::Input& reader) {
  auto line = platform::terminal::ReadInput(reader);
  if (!line) return std::unexpected(line.error());
  return *line;
}

platform::Result<platform::terminal::Choice> runPrompt(const platform::terminal::Select& prompt) { return prompt.Run(); }

platform::Result<std::string> runInputPrompt(const internal::prompt::Prompt& prompt) { return prompt.Run(); }

}  // namespace cmd::kolv::commands

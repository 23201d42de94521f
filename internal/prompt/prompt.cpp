#include "internal/prompt/prompt.h"

#include <iostream>

#include "platform/table/printable.h"
#include "platform/terminal/secret.h"

namespace internal::prompt {
namespace {

std::ostream& Out(std::ostream* w) { return w ? *w : std::cout; }
platform::terminal::Input& In(platform::terminal::Input* r) { return r ? *r : platform::terminal::Stdin(); }

}  // namespace

platform::Result<std::string> ReadInput(platform::terminal::Input& reader) {
  return platform::terminal::ReadInput(reader);
}

// A question may name what a file holds and a default is often taken from
// one: neither may drive the terminal. The question's own line breaks stay.
void Prompt::DisplayQuestion() const {
  std::ostream& out = Out(Writer);
  out << platform::table::Printable(Question);
  if (!Default.empty()) out << " [" << platform::table::PrintableLine(Default) << "]";
  out << ": " << std::flush;
}

platform::Result<std::string> Prompt::GetResponse() const {
  auto line = Secret ? platform::terminal::ReadSecret(In(Reader), Out(Writer)) : prompt::ReadInput(In(Reader));
  if (!line) return std::unexpected(line.error());
  if (line->empty()) return Default;
  return *line;
}

// A refusal may quote the answer.
void Prompt::OutputError(const platform::Error& error) const {
  Out(Writer) << platform::table::Printable(error.Text()) << "\n" << std::flush;
}

platform::Result<std::string> Prompt::Run() const {
  for (;;) {
    DisplayQuestion();
    auto answer = GetResponse();
    // A read failure other than the end of input would most likely repeat
    // forever, so every read failure ends the prompt.
    if (!answer) return std::unexpected(answer.error());
    if (Validate) {
      if (auto ok = Validate(*answer); !ok) {
        OutputError(ok.error());
        continue;
      }
    }
    return *answer;
  }
}

}  // namespace internal::prompt

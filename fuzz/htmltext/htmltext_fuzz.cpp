// The HTML-to-text converter of submission reports.
//
// Holds for every input: the text is valid UTF-8; no control character
// reaches it but tab, line feed and the carriage return of a CR LF line
// break; an entity decodes to nothing or to one code point.

#include <cstdint>
#include <string>

#include "fuzz/common/fuzz.h"
#include "platform/htmltext/htmltext.h"
#include "platform/table/utf8.h"

namespace kolv::fuzz::htmltext_target {


void CheckShown(const std::string& text) {
  KOLV_FUZZ_CHECK(platform::table::ValidUTF8(text));
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  KOLV_FUZZ_CHECK(!kolv::fuzz::HasControl(lines));
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = Text(data, size);
  CheckShown(platform::htmltext::FromHTML(html));

  // The text between "&" and ";" of an entity is at most ten characters.
  const std::string decoded = platform::htmltext::DecodeEntity(html.substr(0, 12));
  if (!decoded.empty()) {
    std::size_t len = 0;
    platform::table::DecodeRune(decoded, 0, len);
    KOLV_FUZZ_CHECK(len == decoded.size());
    KOLV_FUZZ_CHECK(platform::table::ValidUTF8(decoded));
  }
  return 0;
}

const Register registered("htmltext", TestOneInput);

}  // namespace kolv::fuzz::htmltext_target

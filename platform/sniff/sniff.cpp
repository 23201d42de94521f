/*
 * Names a MIME type for a block of data by walking a fixed signature table in order and returning
 * the first row whose matcher accepts, with "application/octet-stream" as the fallback.
 * DetectHTTPContentType trims the data to kSniffLen and builds a view without leading whitespace
 * once; each row's kind decides whether it sees the raw or the trimmed bytes. DetectContentType
 * runs LooksLikeSVG first, which skips an XML prolog to look for an svg root element.
 * DetectFileContentType feeds the result of one read from a descriptor into that path.
 */
#include "platform/sniff/sniff.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/fsutil/fs.h"

namespace platform::sniff {
namespace {

using Bytes = std::string_view;

bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// These are the only bytes allowed right after an HTML tag name, so "<htmlx" is not taken for
// "<HTML".
bool IsTT(unsigned char b) { return b == ' ' || b == '>'; }

// Bytes are read as unsigned so that values from 0x80 up compare and mask as 128–255 rather than
// as negative chars.
unsigned char At(Bytes d, size_t i) { return static_cast<unsigned char>(d[i]); }

// Signature kinds of the WHATWG sniffing rules, as Go orders them.
enum class Kind { kExact, kMasked, kMaskedSkipWS, kHTML, kMP4, kText };

// One table row. kExact uses only pat, the masked kinds use pat and mask, and kMP4 and kText use
// neither. ct is returned on a match.
struct Sig {
  Kind kind;
  Bytes pat;
  Bytes mask;
  const char* ct;
};

constexpr const char* kHTMLType = "text/html; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

using namespace std::string_view_literals;

// The first matching row wins, so the HTML and XML rows are tried before any binary row. The text
// row is last, so data reaches the octet-stream fallback only when it also fails as text.
const Sig kSigs[] = {
    {Kind::kHTML, "<!DOCTYPE HTML"sv, {}, kHTMLType},
    {Kind::kHTML, "<HTML"sv, {}, kHTMLType},
    {Kind::kHTML, "<HEAD"sv, {}, kHTMLType},
    {Kind::kHTML, "<SCRIPT"sv, {}, kHTMLType},
    {Kind::kHTML, "<IFRAME"sv, {}, kHTMLType},
    {Kind::kHTML, "<H1"sv, {}, kHTMLType},
    {Kind::kHTML, "<DIV"sv, {}, kHTMLType},
    {Kind::kHTML, "<FONT"sv, {}, kHTMLType},
    {Kind::kHTML, "<TABLE"sv, {}, kHTMLType},
    {Kind::kHTML, "<A"sv, {}, kHTMLType},
    {Kind::kHTML, "<STYLE"sv, {}, kHTMLType},
    {Kind::kHTML, "<TITLE"sv, {}, kHTMLType},
    {Kind::kHTML, "<B"sv, {}, kHTMLType},
    {Kind::kHTML, "<BODY"sv, {}, kHTMLType},
    {Kind::kHTML, "<BR"sv, {}, kHTMLType},
    {Kind::kHTML, "<P"sv, {}, kHTMLType},
    {Kind::kHTML, "<!--"sv, {}, kHTMLType},
    {Kind::kMaskedSkipWS, "<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "text/xml; charset=utf-8"},
    {Kind::kExact, "%PDF-"sv, {}, "application/pdf"},
    {Kind::kExact, "%!PS-Adobe-"sv, {}, "application/postscript"},
    {Kind::kMasked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {Kind::kMasked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {Kind::kMasked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kTextType},
    {Kind::kExact, "\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {Kind::kExact, "\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {Kind::kExact, "BM"sv, {}, "image/bmp"},
    {Kind::kExact, "GIF87a"sv, {}, "image/gif"},
    {Kind::kExact, "GIF89a"sv, {}, "image/gif"},
    {Kind::kMasked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {Kind::kExact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {Kind::kExact, "\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    {Kind::kMasked, ".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"},
    {Kind::kMasked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {Kind::kMasked, "ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {Kind::kMasked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {Kind::kMasked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {Kind::kMasked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {Kind::kMasked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    {Kind::kMP4, {}, {}, "video/mp4"},
    {Kind::kExact, "\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    // 34 bytes of anything, then "LP".
    {Kind::kMasked, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {Kind::kExact, "\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {Kind::kExact, "OTTO"sv, {}, "font/otf"},
    {Kind::kExact, "ttcf"sv, {}, "font/collection"},
    {Kind::kExact, "wOFF"sv, {}, "font/woff"},
    {Kind::kExact, "wOF2"sv, {}, "font/woff2"},
    {Kind::kExact, "\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {Kind::kExact, "PK\x03\x04"sv, {}, "application/zip"},
    {Kind::kExact, "Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {Kind::kExact, "Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {Kind::kExact, "\x00\x61\x73\x6D"sv, {}, "application/wasm"},
    {Kind::kText, {}, {}, kTextType},
};

// Each data byte is ANDed with its mask byte and must equal the pattern byte, so a position with
// mask 0 and pattern 0 accepts any value. If the pattern and mask differ in length, or the data is
// shorter than the pattern, there is no match.
bool MatchMasked(Bytes data, const Sig& s) {
  if (s.pat.size() != s.mask.size() || data.size() < s.pat.size()) return false;
  for (size_t i = 0; i < s.pat.size(); ++i) {
    if ((At(data, i) & static_cast<unsigned char>(s.mask[i])) != static_cast<unsigned char>(s.pat[i])) return false;
  }
  return true;
}

// Case is ignored only where the pattern holds a capital letter: clearing bit 0x20 turns 'h'
// (0x68) into 'H' (0x48). Pattern bytes such as '<', '!' and '-' must match exactly. The data
// needs one byte beyond the tag, and that byte must be a space or '>'.
bool MatchHTML(Bytes data, Bytes h) {
  if (data.size() < h.size() + 1) return false;
  for (size_t i = 0; i < h.size(); ++i) {
    const auto b = static_cast<unsigned char>(h[i]);
    unsigned char db = At(data, i);
    if (b >= 'A' && b <= 'Z') db &= 0xDF;
    if (b != db) return false;
  }
  return IsTT(At(data, h.size()));
}

// Reads four bytes without a length check; the only caller has already required 12.
std::uint32_t BigEndian32(Bytes d) {
  return (std::uint32_t{At(d, 0)} << 24) | (std::uint32_t{At(d, 1)} << 16) | (std::uint32_t{At(d, 2)} << 8) |
         std::uint32_t{At(d, 3)};
}

// The first four bytes give the box size, big-endian. It must be a multiple of 4 and fit within
// the data, and "ftyp" must follow it. The box is then scanned in 4-byte steps for a brand
// starting "mp4". For the test's size of 0x18 = 24, that means offsets 8, 16 and 20, and it
// matches at 8.
bool MatchMP4(Bytes data) {
  if (data.size() < 12) return false;
  const std::uint32_t box = BigEndian32(data);
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::uint32_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the major brand's version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Any byte in these control ranges makes the data binary. Tab, LF, FF, CR, ESC (0x1B) and every
// byte from 0x20 up pass, so UTF-8 text counts as text. Empty input passes, which is why empty
// data is named text.
bool MatchText(Bytes data) {
  for (char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  }
  return true;
}

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips a DOCTYPE declaration up to its closing ">", honouring quoted
// literals and an internal subset in brackets. npos when it does not end.
size_t SkipDoctype(Bytes d, size_t i) {
  // quote holds the open quote character, so brackets and '>' inside a literal are ignored. depth
  // counts open '[' so that a '>' inside the internal subset does not end the declaration. In "[
  // <!ENTITY a \"<b>\"> ]>", only the last '>' closes it.
  char quote = 0;
  int depth = 0;
  for (; i < d.size(); ++i) {
    const char c = d[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      // The result is the offset just past '>', relative to the start of d.
      return i + 1;
    }
  }
  return Bytes::npos;
}

}  // namespace

std::string DetectHTTPContentType(std::string_view data) {
  // Bytes beyond kSniffLen never affect the result.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t ws = 0;
  while (ws < data.size() && IsWS(At(data, ws))) ++ws;
  // Only the skip-whitespace XML, HTML and text rows see this view. Exact, masked and MP4 rows see
  // the raw start, so a signature after a blank does not match.
  const Bytes trimmed = data.substr(ws);
  for (const Sig& s : kSigs) {
    bool hit = false;
    switch (s.kind) {
      case Kind::kExact: hit = data.starts_with(s.pat); break;
      case Kind::kMasked: hit = MatchMasked(data, s); break;
      case Kind::kMaskedSkipWS: hit = MatchMasked(trimmed, s); break;
      case Kind::kHTML: hit = MatchHTML(trimmed, s.pat); break;
      case Kind::kMP4: hit = MatchMP4(data); break;
      case Kind::kText: hit = MatchText(trimmed); break;
    }
    if (hit) return s.ct;
  }
  // Reached only when the text row fails, meaning a binary control byte appears after the leading
  // whitespace.
  return "application/octet-stream";
}

bool LooksLikeSVG(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  // A UTF-8 byte-order mark is skipped once, before the prolog.
  size_t i = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Each pass skips XML whitespace, then one processing instruction, comment or DOCTYPE, and
  // repeats. The first other construct decides the answer.
  while (true) {
    while (i < data.size() && IsXMLSpace(data[i])) ++i;
    const Bytes rest = data.substr(i);
    size_t end = Bytes::npos;
    if (rest.starts_with("<?")) {
      // The search starts after the opener, so "<?>" is not closed by its own "?" and "<!-->" is
      // not closed by its own dashes.
      end = rest.find("?>", 2);
      if (end != Bytes::npos) end += 2;
    } else if (rest.starts_with("<!--")) {
      end = rest.find("-->", 4);
      if (end != Bytes::npos) end += 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      // 9 is the length of "<!DOCTYPE". Like the other branches, the returned end is relative to
      // rest.
      end = SkipDoctype(rest, 9);
    } else {
      // The root element must be svg, followed by a blank, "/" or ">".
      return rest.size() > 4 && rest.starts_with("<svg") &&
             (IsXMLSpace(rest[4]) || rest[4] == '>' || rest[4] == '/');
    }
    if (end == Bytes::npos) return false;  // the prolog runs past what was read
    i += end;
  }
}

std::string DetectContentType(std::string_view data) {
  // The SVG check must run first because the plain table would name the same bytes text or XML.
  if (LooksLikeSVG(data)) return kSVG;
  return DetectHTTPContentType(data);
}

Result<std::string> DetectFileContentType(int fd) {
  // The buffer holds one sniff block, and only the n bytes actually read are passed on.
  std::array<char, kSniffLen> buf{};
  ssize_t n;
  // The read is retried only when interrupted. A short read is not topped up, so at most one read
  // returns data.
  do {
    n = ::read(fd, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail("read: " + fsutil::ErrnoText(errno));
  // An empty file is an error here, whereas empty in-memory data is named text.
  if (n == 0) return Fail("EOF");
  return DetectContentType(std::string_view(buf.data(), static_cast<size_t>(n)));
}

}  // namespace platform::sniff

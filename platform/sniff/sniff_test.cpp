/*
 * Tests the sniffing functions and the extension-table parser. It covers a table of in-memory
 * inputs for the SVG rule and the plain signature table, the kSniffLen cutoff,
 * DetectFileContentType on real descriptors, and ParseTypeTable plus the system table lookup. The
 * file tests use a temporary file that is unlinked at once, so nothing stays on disk.
 */
#include "platform/sniff/sniff.h"
#include "platform/sniff/types.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
namespace sniff = platform::sniff;
using namespace std::string_literals;

// Only the leading signature bytes decide the type. The bytes after them make the data longer than
// the signature, as a real image file would be.
const std::string kPNG = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"s;

TEST(SniffTest, DetectContentType) {
  struct Case {
    const char* name;
    std::string data;
    const char* want;
  };
  // The comment's end lies beyond the 512-byte window, so LooksLikeSVG cannot find "-->" and
  // refuses. The plain HTML comment row then fails because 'x' follows "<!--", which leaves text.
  const std::string long_comment = "<!--" + std::string(600, 'x') + "--><svg>";
  const Case cases[] = {
      // SVG, in the forms a logo file takes.
      {"plain svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)", "image/svg+xml"},
      {"svg then >", "<svg>", "image/svg+xml"},
      {"leading blanks", "\n\t <svg\nwidth=\"1\">", "image/svg+xml"},
      {"xml declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"x\">", "image/svg+xml"},
      {"comment", "<!-- Generator: Illustrator -->\n<svg>", "image/svg+xml"},
      {"declaration and comments", "<?xml version=\"1.0\"?><!-- a --><!-- b -->\r\n<svg/>", "image/svg+xml"},
      {"doctype",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg version=\"1.1\">",
       "image/svg+xml"},
      {"doctype with subset", "<!DOCTYPE svg [ <!ENTITY a \"<b>\"> ]><svg>", "image/svg+xml"},
      {"byte-order mark", "\xEF\xBB\xBF<svg xmlns=\"x\"></svg>", "image/svg+xml"},
      {"bom and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><svg>", "image/svg+xml"},
      // Not SVG: the plain algorithm decides.
      {"other root element", "<?xml version=\"1.0\"?><html>", "text/xml; charset=utf-8"},
      {"svg-like name", "<svgx>", "text/plain; charset=utf-8"},
      {"upper-case SVG", "<SVG>", "text/plain; charset=utf-8"},
      {"svg in html", "<html><svg></svg></html>", "text/html; charset=utf-8"},
      {"unterminated comment", "<!-- <svg>", "text/html; charset=utf-8"},
      {"prolog longer than the sniffed block", long_comment, "text/plain; charset=utf-8"},
      {"png", kPNG, "image/png"},
      {"empty", "", "text/plain; charset=utf-8"},
      // The plain algorithm's own cases.
      {"binary", "\x01\x02\x03", "application/octet-stream"},
      {"html mixed case", "<HtMl><bOdY>blah blah blah</body></html>", "text/html; charset=utf-8"},
      {"html after blanks", "   <!DOCTYPE HTML>...", "text/html; charset=utf-8"},
      {"html after crlf", "\r\n<html>...", "text/html; charset=utf-8"},
      {"html tag needs terminator", "<htmlx", "text/plain; charset=utf-8"},
      {"plain text", "This is not HTML. It has \u2603 though.", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml!", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"gif", "GIF87a", "image/gif"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"ico", "\0\0\x01\0"s, "image/x-icon"},
      {"bmp", "BMxxxx", "image/bmp"},
      {"zip", "PK\x03\x04", "application/zip"},
      {"gzip", "\x1F\x8B\x08", "application/x-gzip"},
      {"mp4", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom<\x06t\xbfmdat"s, "video/mp4"},
      {"avi", "RIFF,O\n\x00" "AVI LIST\xC0"s, "video/avi"},
      {"woff2", "wOF2", "font/woff2"},
      {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
      {"utf-16be bom", "\xFE\xFF\0<"s, "text/plain; charset=utf-16be"},
      {"utf-8 bom", "\xEF\xBB\xBF" "abc", "text/plain; charset=utf-8"},
  };
  // The case name is streamed with each failure, since several rows expect the same type.
  for (const auto& c : cases) EXPECT_EQ(sniff::DetectContentType(c.data), c.want) << c.name;

  // Only the first 512 bytes count.
  EXPECT_EQ(sniff::DetectContentType(std::string(512, 'a') + "\x01"), "text/plain; charset=utf-8");
  // With 511 letters, the control byte falls inside the window and makes the text row fail. With
  // 512, it is cut off, as the line above shows.
  EXPECT_EQ(sniff::DetectContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
  // The plain algorithm never names SVG.
  EXPECT_EQ(sniff::DetectHTTPContentType("<svg>"), "text/plain; charset=utf-8");
}

// A file holding data, opened for reading.
int OpenWith(const std::string& data) {
  // mkstemp rewrites the XXXXXX in place, so the name must be a writable array.
  char name[] = "/tmp/sniff-test-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  // Writing leaves the offset at the end, so the file is rewound before use. The name is then
  // unlinked, so the file disappears when its descriptor closes.
  EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::unlink(name);
  return fd;
}

// Each part opens a fresh descriptor and closes it after checking. The directory part uses a
// descriptor that cannot be read from.
TEST(SniffTest, DetectFileContentTypeReadsOnceAtMost512Bytes) {
  int fd = OpenWith("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n");
  auto r = sniff::DetectFileContentType(fd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "image/svg+xml");
  ::close(fd);

  // Here the data is larger than one block, so the offset afterwards shows whether the reader
  // stopped at 512 bytes.
  fd = OpenWith(kPNG + std::string(2000, '\0'));
  r = sniff::DetectFileContentType(fd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "image/png");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 512);  // one block, not the whole file
  ::close(fd);

  // read returns 0 on an empty file, which must surface as "EOF" rather than a type.
  fd = OpenWith("");
  r = sniff::DetectFileContentType(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "EOF");
  ::close(fd);

  // Reading a directory descriptor fails, and its system text must follow the "read: " prefix.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  r = sniff::DetectFileContentType(dir);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "read: is a directory");
  ::close(dir);
}

// The rows show the parser's rules. "#" starts a comment anywhere, blanks and tabs separate
// fields, extensions gain a dot and are lower-cased, and text types gain a UTF-8 charset. A line
// without a slash or without extensions adds nothing, a CR before the newline is dropped, and a
// later duplicate replaces an earlier one.
TEST(TypeTableTest, TypesByExtensionFromTheSystemsTable) {
  const auto table = sniff::ParseTypeTable(
      "# comment line\n"
      "video/mp4\t\t\t\tmp4 mp4v MPG4\n"
      "text/csv csv # a comment after\n"
      "text/plain\ttxt\r\n"
      "noslash bad\n"
      "application/x-lone\n"
      "image/old dup\n"
      "image/new dup");
  EXPECT_EQ(table.at(".mp4"), "video/mp4");
  EXPECT_EQ(table.at(".mpg4"), "video/mp4");
  EXPECT_EQ(table.at(".csv"), "text/csv; charset=utf-8");
  EXPECT_FALSE(table.contains(".a"));
  EXPECT_FALSE(table.contains(".bad"));
  EXPECT_EQ(table.at(".dup"), "image/new");
  EXPECT_EQ(table.at(".txt"), "text/plain; charset=utf-8");
  // Six entries: three from the video line, and one each for csv, txt and dup.
  EXPECT_EQ(table.size(), 6u);

  // The media-types package's table, as the tool reads it.
  if (::access(sniff::kSystemTypeTable, R_OK) != 0) GTEST_SKIP() << "no " << sniff::kSystemTypeTable;
  // These lookups run only when the installed table is readable. The extension is matched
  // regardless of case, and an unknown extension gives an empty string.
  EXPECT_EQ(sniff::SystemTypeByExtension(".MP3"), "audio/mpeg");
  EXPECT_EQ(sniff::SystemTypeByExtension(".csv"), "text/csv; charset=utf-8");
  EXPECT_EQ(sniff::SystemTypeByExtension(".no-such-extension"), "");
}

}  // namespace

/*
 * Maps a file extension to a media type using the system's table, which is read and parsed once.
 * ReadTable opens the file without blocking, accepts only a regular file and reads at most
 * kMaxTypeTable bytes. ParseTypeTable turns that text into a map from a dotted, lower-case
 * extension to its type. SystemTypeByExtension runs both steps under std::call_once and looks up
 * the lowered extension.
 */
#include "platform/sniff/types.h"

#include <cctype>
#include <mutex>

#include "platform/fsutil/fs.h"

namespace platform::sniff {
namespace {

// Each byte goes through unsigned char before std::tolower, which accepts only unsigned char
// values or EOF; a negative char would be undefined.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A line feed is not a blank because lines are split at it first; "\r" counts so that lines ending
// in CRLF parse the same.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first bytes of the table, up to the bound; empty when it cannot be
// read. Never waits on a FIFO or device put in its place.
std::string ReadTable(const char* path) {
  auto file = platform::fsutil::Open(path, {.non_blocking = true});
  if (!file) return "";
  auto info = file->Stat();
  if (!info || !info->IsRegular()) return "";
  std::string out;
  char buf[16384];
  while (out.size() < kMaxTypeTable) {
    // Each read asks for no more than what is left under the bound, so the total never passes
    // kMaxTypeTable: with 1,040,000 bytes held, it asks for at most 8,576.
    auto n = file->Read(buf, std::min(sizeof buf, kMaxTypeTable - out.size()));
    // A failed read or end of file stops the loop and keeps what was already read.
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace

TypeTable ParseTypeTable(std::string_view text) {
  TypeTable table;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line with no line feed takes the rest of the text and leaves it empty, which ends the
    // loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The cut happens at any "#", even inside a word.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string type;
    while (!line.empty()) {
      while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
      std::size_t end = 0;
      while (end < line.size() && !Blank(line[end])) ++end;
      if (end == 0) break;
      const std::string_view word = line.substr(0, end);
      line.remove_prefix(end);
      if (type.empty()) {
        // A line whose first word has no "/" is skipped whole, extensions included.
        if (word.find('/') == std::string_view::npos) break;
        type = Lower(word);
        // The test runs on the lowered type, so "Text/Plain" becomes "text/plain; charset=utf-8".
        if (type.starts_with("text/") && type.find("charset=") == std::string::npos) type += "; charset=utf-8";
        continue;
      }
      // Assignment overwrites, so a later line wins for the same extension.
      table["." + Lower(word)] = type;
    }
  }
  return table;
}

std::string SystemTypeByExtension(std::string_view ext) {
  static std::once_flag once;
  static TypeTable table;
  // If the read fails, the empty table stays for the life of the process and is never retried.
  std::call_once(once, [] { table = ParseTypeTable(ReadTable(kSystemTypeTable)); });
  auto it = table.find(Lower(ext));
  return it == table.end() ? "" : it->second;
}

}  // namespace platform::sniff

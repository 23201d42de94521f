#pragma once
// For the tests and the fuzz target of the table writer: wrapping by trying
// every way to break the words, with the least-raggedness costs WrapString
// uses, which it must match wherever a line holds fewer than its most words.

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table/table.h"

namespace platform::table::testing {

inline std::vector<std::string> WrapEveryWay(std::string_view text, int limit) {
  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    const std::size_t blank = text.find(' ', start);
    words.emplace_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  const std::size_t n = words.size();
  std::vector<long long> width(n);
  long long wide = limit;
  for (std::size_t i = 0; i < n; ++i) {
    width[i] = DisplayWidth(words[i]);
    wide = std::max(wide, width[i]);
  }
  const auto span = [&](std::size_t i, std::size_t j) {
    long long w = 0;
    for (std::size_t k = i; k <= j; ++k) w += width[k];
    return w + static_cast<long long>(j - i);
  };
  std::vector<long long> cost(n, LLONG_MAX);
  std::vector<std::size_t> next(n, n);
  for (std::size_t i = n; i-- > 0;) {
    if (span(i, n - 1) <= wide) {
      cost[i] = 0;
      continue;
    }
    for (std::size_t j = i + 1; j < n; ++j) {
      const long long len = span(i, j - 1), d = wide - len;
      const long long c = d * d + cost[j] + (len > wide ? 100000 : 0);
      if (c < cost[i]) {
        cost[i] = c;
        next[i] = j;
      }
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; i = next[i]) {
    std::string line;
    for (std::size_t k = i; k < next[i]; ++k) line += (k == i ? "" : " ") + words[k];
    lines.push_back(line);
  }
  return lines;
}

}  // namespace platform::table::testing

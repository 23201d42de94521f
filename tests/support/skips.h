#pragma once
// Cases of a table that need a peer this machine lacks: each is left out
// alone and named, the rest of the table runs, and the test then reports
// itself skipped with the names, so no case is dropped unseen.

#include <gtest/gtest.h>

#include <string>

namespace tests::support {

class SkippedCases {
 public:
  SkippedCases() = default;
  SkippedCases(const SkippedCases&) = delete;
  SkippedCases& operator=(const SkippedCases&) = delete;
  ~SkippedCases() {
    if (!skipped_.empty()) Report();
  }
  // The case named is left out, for want of what why says.
  void Add(const std::string& name, const std::string& why) {
    skipped_ += (skipped_.empty() ? "" : "; ") + name + ": " + why;
  }

 private:
  void Report() const { GTEST_SKIP() << skipped_; }
  std::string skipped_;
};

}  // namespace tests::support

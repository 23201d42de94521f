/*
 * Checks how Library reports failures, then runs an archive round trip through libzip's API. A
 * soname that cannot be opened gives a null handle and an error that starts with that soname, and
 * Symbol on the same object also fails with a message. An opened library binds a real symbol,
 * while an unknown symbol gives the exact "no <symbol>" text. Require is tested as a death test
 * because it ends the process.
 */
#include "platform/ondemand/ondemand.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>

namespace platform::ondemand {
namespace {

TEST(LibraryTest, AMissingLibraryOrSymbolIsReportedByName) {
  Library missing("libkolv-absent.so.7");
  std::string error;
  EXPECT_EQ(missing.Handle(&error), nullptr);
  // rfind from position 0 can only match at the start, so this checks the message begins with the
  // prefix; the loader's own reason follows it and varies.
  EXPECT_EQ(error.rfind("cannot load libkolv-absent.so.7: ", 0), 0u) << error;
  error.clear();
  // The failed open is kept by the once flag, so Symbol fails without retrying and fills error
  // from the stored message.
  EXPECT_EQ(missing.Symbol("anything", &error), nullptr);
  EXPECT_FALSE(error.empty());

  Library zlib("libz.so.1");
  error.clear();
  EXPECT_NE(zlib.Bind<const char* (*)()>("zlibVersion", &error), nullptr) << error;
  EXPECT_EQ(zlib.Symbol("no_such_function_here", &error), nullptr);
  // The successful Bind left error empty, so the whole string is the symbol-lookup message.
  EXPECT_EQ(error, "cannot load libz.so.1: no no_such_function_here");
}

TEST(LibraryTest, RequireEndsTheProcessWithTheReason) {
  Library missing("libkolv-absent.so.7");
  EXPECT_EXIT(missing.Require("f"), testing::ExitedWithCode(1), "kolv: cannot load libkolv-absent.so.7");
}

TEST(ZipTest, WritesAndReadsAnArchiveThroughTheLoadedLibrary) {
  std::string path = testing::TempDir() + "ondemand.zip";
  // Removed first because ZIP_EXCL makes zip_open fail if an earlier run left the file behind.
  std::remove(path.c_str());
  int error = 0;
  zip_t* out = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  ASSERT_NE(out, nullptr) << error;
  static const char kText[] = "inside";
  zip_source_t* source = zip_source_buffer(out, kText, sizeof kText - 1, 0);
  ASSERT_GE(zip_file_add(out, "a.txt", source, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(out), 0);

  zip_t* in = zip_open(path.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(zip_get_num_entries(in, 0), 1);
  EXPECT_STREQ(zip_get_name(in, 0, 0), "a.txt");
  zip_file_t* file = zip_fopen_index(in, 0, 0);
  char buffer[16] = {};
  // Six bytes, because kText was stored without its terminating zero; the zero-filled buffer ends
  // the string for EXPECT_STREQ.
  EXPECT_EQ(zip_fread(file, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "inside");
  zip_fclose(file);
  zip_discard(in);
  std::remove(path.c_str());

  EXPECT_EQ(zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, -1),
            (1 << ZIP_SOURCE_OPEN) | (1 << ZIP_SOURCE_READ) | (1 << ZIP_SOURCE_CLOSE));
}

}  // namespace
}  // namespace platform::ondemand

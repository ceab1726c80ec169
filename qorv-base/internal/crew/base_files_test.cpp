#include "qorv-base/internal/crew/base_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/testing.h"

namespace qorv::crew {
namespace {

TEST(BaseFiles, Limits) {
  auto files = [](size_t n, size_t size) { return std::vector<BaseFile>(n, BaseFile{"f", std::string(size, 'x')}); };
  EXPECT_EQ(kit::testing::ErrorOf([&] { CheckBaseFiles(files(10, 1)); }), "");
  EXPECT_EQ(kit::testing::ErrorOf([&] { CheckBaseFiles(files(11, 1)); }), "send at most 10 files at once");
  EXPECT_EQ(kit::testing::ErrorOf([&] { CheckBaseFiles(files(1, 25 << 20)); }), "");
  EXPECT_EQ(kit::testing::ErrorOf([&] { CheckBaseFiles(files(1, (25 << 20) + 1)); }), "f is over 25 MB");
  EXPECT_EQ(kit::testing::ErrorOf([&] { CheckBaseFiles(files(2, 25 << 20)); }), "");
  auto over = files(2, 25 << 20);
  over.push_back({"g", "x"});
  EXPECT_EQ(kit::testing::ErrorOf([&] { CheckBaseFiles(over); }), "the files come to over 50 MB together");
}

TEST(BaseFiles, SafeFileName) {
  std::string longStem(200, 'a');
  std::string euros;
  for (int i = 0; i < 50; i++) euros += "\xe2\x82\xac";  // 150 bytes of three-byte characters
  struct {
    std::string in, want;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/c.txt", "c.txt"},
      {"a\\b\\c.txt", "c.txt"},
      {"   ", "file"},
      {"...", "file"},
      {".hidden", "hidden"},
      {"tab\there\x7f", "tab_here_"},
      {"c1\xc2\x85" "x", "c1_x"},
      {"C:evil:stream", "C_evil_stream"},
      {"what?<>|*\".txt", "what______.txt"},
      {"trailing. . ", "trailing"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1.log", "_com1.log"},
      {"console.txt", "console.txt"},
      {"bad\xff" "byte", "bad_byte"},
      {"\xe2\x80\xaetxt.exe", "_txt.exe"},                                      // U+202E
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9" "c\xe2\x80\x8f.txt", "a_b_c_.txt"},  // U+2066, U+2069, U+200F
      {longStem.substr(0, 196) + ".pdf", longStem.substr(0, 116) + ".pdf"},
      {longStem + "." + std::string(30, 'e'), longStem.substr(0, 120)},
      {euros, euros.substr(0, 120)},
      {euros + ".txt", euros.substr(0, 114) + ".txt"},
  };
  for (auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.want) << c.in;
}

TEST(BaseFiles, ByteSize) {
  EXPECT_EQ(byteSize(1023), "1023 bytes");
  EXPECT_EQ(byteSize(1024), "1 KB");
  EXPECT_EQ(byteSize(1048576), "1.0 MB");
  EXPECT_EQ(byteSize(1572864), "1.5 MB");
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(BaseFiles, SaveInboxNamesAndFolders) {
  kit::testing::TempDir tmp("inbox");
  auto folder = (tmp / "bot/inbox/lab-20260102-030405").string();
  auto listing = saveInbox(folder, {{"report.pdf", "one"}, {"report.pdf", "two"}, {"Report.PDF", "three"}, {"x/../y", ""}});
  EXPECT_EQ(listing, "\n- " + folder + "/report.pdf (3 bytes)\n- " + folder + "/report-2.pdf (3 bytes)\n- " + folder +
                         "/Report-3.PDF (5 bytes)\n- " + folder + "/y (0 bytes)");
  EXPECT_EQ(slurp(folder + "/report-2.pdf"), "two");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same second again: a folder of its own.
  auto second = saveInbox(folder, {{"a", "b"}});
  EXPECT_EQ(second, "\n- " + folder + "-2/a (1 bytes)");
  EXPECT_EQ(saveInbox(folder, {{"a", "b"}}), "\n- " + folder + "-3/a (1 bytes)");
}

TEST(BaseFiles, InboxStamp) {
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));  // 2026-01-02 03:04:05 UTC
  EXPECT_EQ(inboxStamp(t), "20260102-030405");
}

}  // namespace
}  // namespace qorv::crew

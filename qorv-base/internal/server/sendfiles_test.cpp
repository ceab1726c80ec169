#include "qorv-base/internal/server/sendfiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/testing.h"

namespace qorv::server {
namespace {

void write(const std::filesystem::path& p, size_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

TEST(SendFiles, OnlyRegularFilesInsideTheWorkingFolder) {
  kit::testing::TempDir tmp("send");
  auto work = tmp / "work";
  write(work / "a.txt", 3);
  write(work / "sub/report", 4);
  write(tmp / "secret/config.json", 5);
  std::filesystem::create_symlink(tmp / "secret/config.json", work / "link.json");
  std::filesystem::create_directories(work / "dir");
  auto w = work.string();
  auto err = [&](std::vector<std::string> paths, const SendLimits& l = mailFileLimits) {
    return kit::testing::ErrorOf([&] { readSendFiles(w, paths, l); });
  };
  EXPECT_EQ(err({"a.txt"}), "a.txt: give the file's absolute path");
  EXPECT_EQ(err({(tmp / "secret/config.json").string()}),
            (tmp / "secret/config.json").string() + " is outside your working directory " + w +
                "; mail only sends files from there, so copy it in first if the operator wants it sent");
  EXPECT_EQ(err({(work / "link.json").string()}, baseFileLimits),
            (work / "link.json").string() + " is outside your working directory " + w +
                "; only files from there go to other bases, so copy it in first if the operator wants it sent");
  // The working folder itself is a folder in it, for mail and for other bases alike.
  EXPECT_EQ(err({w}), w + " is not a regular file; send a directory as an archive");
  EXPECT_EQ(err({w + "/"}, baseFileLimits), w + "/ is not a regular file; send a directory as an archive");
  EXPECT_EQ(err({(work / "dir").string()}), (work / "dir").string() + " is not a regular file; send a directory as an archive");
  EXPECT_EQ(err({(work / "missing").string()}), (work / "missing").string() + ": no such file or directory");
  EXPECT_EQ(err(std::vector<std::string>(11, (work / "a.txt").string())), "send at most 10 files at once");
  EXPECT_EQ(kit::testing::ErrorOf([&] { readSendFiles("/nowhere/at/all", {"/x"}, mailFileLimits); }),
            "your working directory /nowhere/at/all: no such file or directory");

  auto files = readSendFiles(w, {(work / "sub/../a.txt").string(), (work / "sub/report").string()}, mailFileLimits);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "a.txt");
  EXPECT_EQ(files[0].contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(files[1].name, "report");
  EXPECT_EQ(files[1].contentType, "application/octet-stream");
  EXPECT_EQ(files[1].data, "xxxx");
  EXPECT_TRUE(readSendFiles("/nowhere", {}, mailFileLimits).empty());
}

TEST(SendFiles, SizeLimits) {
  kit::testing::TempDir tmp("send");
  auto work = tmp / "w";
  write(work / "six1", 6 << 20);
  write(work / "six2", 6 << 20);
  write(work / "big", (25 << 20) + 1);
  auto w = work.string();
  EXPECT_EQ(kit::testing::ErrorOf([&] { readSendFiles(w, {(work / "six1").string(), (work / "six2").string()}, mailFileLimits); }),
            "the files come to over 10 MB together");
  EXPECT_EQ(kit::testing::ErrorOf([&] { readSendFiles(w, {(work / "six1").string(), (work / "six2").string()}, baseFileLimits); }), "");
  EXPECT_EQ(kit::testing::ErrorOf([&] { readSendFiles(w, {(work / "big").string()}, baseFileLimits); }),
            (work / "big").string() + " is over 25 MB");
}

}  // namespace
}  // namespace qorv::server

// Archives through tar.exe, under Wine: the end-to-end suite puts a tar.exe in System32 (the
// machine's own bsdtar behind a small script, as Wine ships none).
#include <windows.h>

#include <gtest/gtest.h>


#include "packages/kit/files.h"
#include "packages/kit/os/win.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/hostfs/archive.h"
#include "qorv-base/internal/hostfs/tar_stream.h"
#include "qorv-base/internal/hostfs/testing_test.h"

namespace qorv::hostfs {
namespace {

using kit::testing::ErrorOf;
using kit::testing::TempDir;
using testing::put;

struct Item {
  std::string name;
  char type = '0';
  std::string data = {};  // a file's content, a link's target
};

std::string systemTar() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return kit::os::Utf8(std::wstring_view(dir, n)) + "\\tar.exe";
}

// Crafts a tar with names as given, then has tar.exe turn it into the other formats.
void craft(const std::string& path, std::string_view format, const std::vector<Item>& items) {
  std::string tar;
  TarWriter w([&](std::string_view d) { tar.append(d); });
  for (const auto& it : items) {
    bool link = it.type == '1' || it.type == '2';
    w.Header({it.name, it.type, it.type == '5' ? 0755u : 0644u, link ? 0 : int64_t(it.data.size()), 0, link ? it.data : ""});
    if (!link) w.Data(it.data);
  }
  w.Finish();
  if (format == "tar") {
    put(path, tar);
    return;
  }
  put(path + ".src.tar", tar);
  kit::proc::Options o;
  o.program = systemTar();
  o.pipeStdin = o.pipeStdout = o.pipeStderr = false;
  o.args = {"-c", "-f", path, "--format", format == "zip" ? "zip" : "paxr", "-P", "@" + path + ".src.tar"};
  if (format == "tar.gz") o.args.insert(o.args.begin() + 1, "-z");
  if (format == "tar.bz2") o.args.insert(o.args.begin() + 1, "-j");
  ASSERT_TRUE(kit::proc::Process::Start(o)->Wait(kit::Context::Background()).Success()) << path;
}

std::string extract(const std::string& archivePath, const std::string& dest) {
  return ErrorOf([&] { extractArchive({.path = archivePath, .destination = dest}); });
}

TEST(WindowsArchive, NamesThatEscapeOnWindows) {
  struct Case {
    std::string name, error;
  } cases[] = {
      {"../x", "archive entry escapes the destination: ../x"},
      {"..\\x", "archive entry escapes the destination: ..\\x"},
      {"a\\..\\..\\x", "archive entry escapes the destination: a\\..\\..\\x"},
      {"/etc/passwd", "archive entry escapes the destination: /etc/passwd"},
      {"\\windows\\x", "archive entry escapes the destination: \\windows\\x"},
      {"C:\\x", "archive entry escapes the destination: C:\\x"},
      {"c:x", "archive entry escapes the destination: c:x"},
      {"./", "archive entry has no name"},
      {"a\\..\\b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { archiveTarget(c.name); }), c.error) << c.name;
  EXPECT_EQ(archiveTarget("a\\b/c"), "a/b/c");
}

TEST(WindowsArchive, RoundTripsEveryFormat) {
  TempDir t("wa");
  std::string d = t.path();
  put(d + "/src/top.txt", "top\n");
  put(d + "/src/dir/inner.txt", std::string(300000, 'i'));
  put(d + "/src/dir/b\xc3\xbc\x63her.txt", "utf-8 name");
  kit::MkdirAll(d + "/src/dir/empty");
  kit::MkdirAll(d + "/out");
  for (std::string f : {"zip", "tar", "tar.gz"}) {
    SCOPED_TRACE(f);
    std::string archive;
    ASSERT_EQ(ErrorOf([&] {
                archive = compressArchive({.sources = {d + "/src/top.txt", d + "/src/dir"}, .destination = d + "/out/a", .format = f});
              }),
              "");
    EXPECT_EQ(archive, d + "/out/a." + f);
    std::string into = d + "/x-" + f;
    ASSERT_EQ(extract(archive, into), "");
    EXPECT_EQ(kit::ReadFile(into + "/top.txt"), "top\n") << "bytes kept as they are";
    EXPECT_EQ(kit::ReadFile(into + "/dir/inner.txt"), std::string(300000, 'i'));
    EXPECT_NE(GetFileAttributesW(kit::os::Wide(into + "/dir/b\xc3\xbc\x63her.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(kit::IsDir(into + "/dir/empty"));
    EXPECT_EQ(ErrorOf([&] { compressArchive({.sources = {d + "/src/top.txt"}, .destination = archive, .format = f}); }),
              "destination already exists");
  }
  EXPECT_EQ(ErrorOf([&] { compressArchive({.sources = {d + "/src/top.txt"}, .destination = d + "/out/s", .format = "7z"}); }),
            "7z is not installed on this machine");
  // A folder packed into itself leaves its own archive out.
  ASSERT_EQ(ErrorOf([&] { compressArchive({.sources = {d + "/src"}, .destination = d + "/src/self", .format = "zip"}); }), "");
  ASSERT_EQ(extract(d + "/src/self.zip", d + "/self"), "");
  EXPECT_FALSE(kit::Exists(d + "/self/src/self.zip"));
  for (const auto& name : kit::Root::Open(d + "/out").ReadDir()) EXPECT_NE(name.name.rfind(".qorv-base-archive-", 0), 0u);
}

TEST(WindowsArchive, AttacksStopAtTheEntryInEveryFormat) {
  TempDir t("wt");
  std::string d = t.path();
  put(d + "/outside/secret", "secret");
  struct Case {
    std::string what;
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {"parent", {{"ok.txt", '0', "ok"}, {"../x", '0', "bad"}}, "archive entry escapes the destination: ../x"},
      {"inner parent", {{"a/../../x", '0', "bad"}}, "archive entry escapes the destination: a/../../x"},
      {"backslashes", {{"..\\x", '0', "bad"}}, "archive entry escapes the destination: ..\\x"},
      {"absolute", {{d + "/outside/abs", '0', "bad"}}, "archive entry escapes the destination: " + d + "/outside/abs"},
      {"a drive", {{"C:/x", '0', "bad"}}, "archive entry escapes the destination: C:/x"},
      {"not a folder", {{"f", '0', "x"}, {"f/g", '0', "y"}}, "archive entry is not a directory: f"},
      {"link out", {{"d", '2', "../outside"}}, "archive entry links outside the destination: d"},
      {"absolute link out", {{"d", '2', "/etc"}}, "archive entry links outside the destination: d"},
      {"hard link out", {{"h", '1', "../outside/secret"}}, "archive entry escapes the destination: ../outside/secret"},
  };
  for (std::string format : {"tar", "tar.gz", "zip"}) {
    for (const auto& c : cases) {
      // zip has no hard links.
      if (format == "zip" && c.what == "hard link out") continue;
      std::string n = std::to_string(&c - cases);
      std::string archive = d + "/attack" + n + "." + format;
      craft(archive, format, c.items);
      // A zip reader takes a backslash for the separator it is on Windows, and names it so.
      std::string want = format == "zip" && c.what == "backslashes" ? "archive entry escapes the destination: ../x" : c.error;
      EXPECT_EQ(extract(archive, d + "/into-" + format + n), want) << format << ": " << c.what;
    }
    EXPECT_EQ(kit::ReadFile(d + "/into-" + format + "0/ok.txt"), "ok") << format;
  }
  EXPECT_EQ(kit::ReadFile(d + "/outside/secret"), "secret");
  EXPECT_EQ(kit::Root::Open(d + "/outside").ReadDir().size(), 1u);
  EXPECT_FALSE(kit::Exists(d + "/x"));
}

TEST(WindowsArchive, CutArchivesAndStreams) {
  TempDir t("wc");
  std::string d = t.path();
  craft(d + "/cut.tar.gz", "tar.gz", {{"first.txt", '0', "first"}, {"second.bin", '0', std::string(1 << 20, 'z')}});
  std::string whole = kit::ReadFile(d + "/cut.tar.gz");
  put(d + "/cut.tar.gz", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(extract(d + "/cut.tar.gz", d + "/c"), "could not read this archive");
  EXPECT_EQ(kit::ReadFile(d + "/c/first.txt"), "first");
  put(d + "/fake.zip", "not a zip at all");
  EXPECT_EQ(extract(d + "/fake.zip", d + "/z"), "could not read this zip archive");
  put(d + "/fake.tar.bz2", "not bzip2");
  EXPECT_EQ(extract(d + "/fake.tar.bz2", d + "/b"), "could not read this archive");
  craft(d + "/ok.tar.bz2", "tar.bz2", {{"b.txt", '0', "bzip2"}});
  ASSERT_EQ(extract(d + "/ok.tar.bz2", d + "/b2"), "");
  EXPECT_EQ(kit::ReadFile(d + "/b2/b.txt"), "bzip2");
  put(d + "/notes.txt.gz", "whatever");
  EXPECT_EQ(extract(d + "/notes.txt.gz", d + "/g"), "a single .gz file cannot be unpacked on Windows");
  EXPECT_EQ(extract(d + "/notes.txt", d + "/n"), "not an archive qorv-base can extract");
}

TEST(WindowsArchive, ExpansionHasABound) {
  TempDir t("wb");
  std::string d = t.path();
  auto floor = extractionFloor;
  extractionFloor = 1 << 20;
  put(d + "/into/mine.txt", "mine");
  std::string zeros(600 << 10, '\0');
  craft(d + "/bomb.zip", "zip", {{"new/a", '0', zeros}, {"new/b", '0', zeros}});
  std::string err = extract(d + "/bomb.zip", d + "/into");
  extractionFloor = floor;
  EXPECT_TRUE(err.starts_with("the archive expands to more than 1048576 bytes")) << err;
  EXPECT_FALSE(kit::Exists(d + "/into/new"));
  EXPECT_EQ(kit::ReadFile(d + "/into/mine.txt"), "mine");
}

TEST(WindowsArchive, ZipOfAFolderForADownload) {
  TempDir t("wz");
  std::string d = t.path();
  put(d + "/reports/a.txt", "a");
  put(d + "/reports/sub/b.txt", "b");
  kit::MkdirAll(d + "/reports/empty");
  std::string zip;
  zipDirectory(d + "/reports", [&](std::string_view b) {
    zip.append(b);
    return true;
  });
  put(d + "/got.zip", zip);
  ASSERT_EQ(extract(d + "/got.zip", d + "/x"), "");
  EXPECT_EQ(kit::ReadFile(d + "/x/reports/a.txt"), "a");
  EXPECT_EQ(kit::ReadFile(d + "/x/reports/sub/b.txt"), "b");
  EXPECT_FALSE(kit::Exists(d + "/x/reports/empty")) << "folders get no entries";
}

}  // namespace
}  // namespace qorv::hostfs

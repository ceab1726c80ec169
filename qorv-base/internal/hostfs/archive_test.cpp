#include "qorv-base/internal/hostfs/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "packages/kit/files.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/hostfs/testing_test.h"

namespace qorv::hostfs {
namespace {

using kit::testing::ErrorOf;
using kit::testing::TempDir;
using testing::put;

// One entry of a crafted archive: a file with content, a folder, a symbolic or a hard link.
struct Item {
  std::string name;
  char type = 'f';  // f, d, l (symlink), h (hard link)
  std::string data = {};
};

// Crafts an archive with libarchive's writer, names as given (no cleaning).
void craft(const std::string& path, std::string_view format, const std::vector<Item>& items) {
  archive* a = archive_write_new();
  if (format == "zip") archive_write_set_format_zip(a);
  else if (format == "7z") archive_write_set_format_7zip(a);
  else archive_write_set_format_pax_restricted(a);
  if (format == "tar.gz") archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_perm(e, 0644);
    switch (it.type) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, it.data.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, it.data.c_str());
        break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(it.data.size()));
    }
    archive_write_header(a, e);
    if (it.type == 'f') archive_write_data(a, it.data.data(), it.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

void runTool(const std::string& name, std::vector<std::string> args) {
  kit::proc::Options o;
  o.program = kit::proc::LookPath(name);
  o.args = std::move(args);
  ASSERT_TRUE(kit::proc::Process::Start(o)->Wait(kit::Context::Background()).Success()) << name;
}

std::string extract(const std::string& archivePath, const std::string& dest) {
  return ErrorOf([&] { extractArchive({.path = archivePath, .destination = dest}); });
}

// A RAR 4 archive of stored entries, written byte by byte: libarchive has no RAR writer.
class Rar4 {
 public:
  Rar4() {
    out_ = std::string("Rar!\x1a\x07\x00", 7);
    std::string main = {'\x73', 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
    block(main);
  }
  // mode: the Unix mode of the entry (a link's data is its target).
  void add(const std::string& name, uint32_t mode, const std::string& data) {
    std::string h;
    h += '\x74';
    le(h, 0x8000 | ((mode & S_IFMT) == S_IFDIR ? 0x00E0 : 0), 2);
    le(h, 32 + name.size(), 2);
    le(h, data.size(), 4);
    le(h, data.size(), 4);
    h += '\x03';  // Unix
    le(h, crc32(data), 4);
    le(h, 0x5a210000, 4);
    h += '\x14';
    h += '\x30';  // stored
    le(h, name.size(), 2);
    le(h, mode, 4);
    h += name;
    block(h);
    out_ += data;
  }
  std::string bytes() {
    std::string end = {'\x7b', 0, '\x40', 7, 0};
    block(end);
    return out_;
  }

 private:
  static void le(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  static uint32_t crc32(std::string_view d) {
    uint32_t c = 0xffffffff;
    for (unsigned char b : d) {
      c ^= b;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320 & (0 - (c & 1)));
    }
    return ~c;
  }
  void block(const std::string& rest) {
    std::string b;
    le(b, crc32(rest) & 0xffff, 2);
    out_ += b + rest;
  }
  std::string out_;
};

TEST(ArchiveKind, Suffixes) {
  struct Case {
    std::string name, kind;
  } cases[] = {
      {"archive.tar.gz", "tar.gz"}, {"/a/x.TGZ", "tar.gz"}, {"notes.txt.gz", "gz"}, {".gz", ""},
      {"a.tbz2", "tar.bz2"},        {"a.tar.xz", "tar.xz"}, {"a.7z", "7z"},         {"a.RAR", "rar"},
      {"a.txt", ""},                {"x.zip", "zip"},       {"t.tar", "tar"},       {"b.bz2", "bz2"},
  };
  for (const auto& c : cases) EXPECT_EQ(archiveKind(c.name), c.kind) << c.name;
}

TEST(ArchiveTarget, NamesThatEscape) {
  struct Case {
    std::string name, error;
  } cases[] = {
      {"../x", "archive entry escapes the destination: ../x"},
      {"a/../../x", "archive entry escapes the destination: a/../../x"},
      {"/etc/passwd", "archive entry escapes the destination: /etc/passwd"},
      {"..", "archive entry escapes the destination: .."},
      {"./", "archive entry has no name"},
      {"", "archive entry has no name"},
      {"a/../b", ""},
      {"..x/y", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { archiveTarget(c.name); }), c.error) << c.name;
}

TEST(Compress, RoundTripsEveryFormat) {
  TempDir t("ac");
  std::string d = t.path();
  put(d + "/src/top.txt", "top");
  put(d + "/src/dir/inner.txt", "inner");
  kit::MkdirAll(d + "/src/dir/empty");
  ::symlink("inner.txt", (d + "/src/dir/link").c_str());
  kit::MkdirAll(d + "/out");
  std::vector<std::string> formats = {"zip", "tar", "tar.gz"};
  if (lookupSevenZip()) formats.push_back("7z");
  for (const auto& f : formats) {
    std::string archive;
    ASSERT_EQ(ErrorOf([&] {
                archive = compressArchive(
                    {.sources = {d + "/src/top.txt", d + "/src/dir"}, .destination = d + "/out/a", .format = f});
              }),
              "")
        << f;
    EXPECT_EQ(archive, d + "/out/a." + f);
    std::string into = d + "/x-" + f;
    ASSERT_EQ(extract(archive, into), "") << f;
    EXPECT_EQ(kit::ReadFile(into + "/top.txt"), "top") << f;
    EXPECT_EQ(kit::ReadFile(into + "/dir/inner.txt"), "inner") << f;
    EXPECT_TRUE(kit::IsDir(into + "/dir/empty")) << f;
    EXPECT_TRUE(kit::Lstat(into + "/dir/link").isLink) << f;
    EXPECT_EQ(kit::ReadFile(into + "/dir/link"), "inner") << f;
    EXPECT_EQ(ErrorOf([&] {
                compressArchive({.sources = {d + "/src/top.txt"}, .destination = archive, .format = f});
              }),
              "destination already exists");
  }
  // The name keeps its case when it already ends with the extension.
  EXPECT_EQ(compressArchive({.sources = {d + "/src/top.txt"}, .destination = d + "/OUT.ZIP", .format = "zip"}),
            d + "/OUT.ZIP");
  for (const auto& name : kit::Root::Open(d + "/out").ReadDir()) EXPECT_NE(name.name.rfind(".qorv-base-archive-", 0), 0u);
}

TEST(Compress, Refusals) {
  TempDir t("ar");
  std::string d = t.path();
  put(d + "/a/x", "x");
  put(d + "/a/y/z", "z");
  struct Case {
    FsRequest in;
    std::string error;
  } cases[] = {
      {{.sources = {d + "/a/x"}, .destination = d + "/o", .format = "rar"}, "unsupported archive format"},
      {{.sources = {}, .destination = d + "/o", .format = "zip"}, "nothing to compress"},
      {{.sources = {"/"}, .destination = d + "/o", .format = "zip"}, "cannot compress the root directory"},
      {{.sources = {d + "/a/x", d + "/a/y/z"}, .destination = d + "/o", .format = "zip"},
       "select items from a single folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { compressArchive(c.in); }), c.error);
  auto out = performFS("compress", {.sources = {d + "/a/missing"}, .destination = d + "/o", .format = "zip"});
  EXPECT_EQ(out.status, 404);
  // The archive goes only into a folder that is there: none is made on the way.
  struct Place {
    std::string dest;
    int status;
  } places[] = {{d + "/none/o", 404}, {d + "/a/x/o", 400}};
  for (const auto& p : places) {
    out = performFS("compress", {.sources = {d + "/a/x"}, .destination = p.dest, .format = "zip"});
    EXPECT_EQ(out.status, p.status) << p.dest << ": " << out.error;
  }
  EXPECT_FALSE(kit::Exists(d + "/none"));
}

TEST(Extract, TarAttacksStopAtTheEntry) {
  TempDir t("ae");
  std::string d = t.path();
  kit::MkdirAll(d + "/outside");
  struct Case {
    std::string what;
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {"parent", {{"ok.txt", 'f', "ok"}, {"../x", 'f', "bad"}}, "archive entry escapes the destination: ../x"},
      {"inner parent", {{"a/../../x", 'f', "bad"}}, "archive entry escapes the destination: a/../../x"},
      {"absolute", {{d + "/outside/abs", 'f', "bad"}}, "archive entry escapes the destination: " + d + "/outside/abs"},
      {"no name", {{"./", 'd'}}, "archive entry has no name"},
      {"through a link", {{"sub", 'd'}, {"d", 'l', "sub"}, {"d/f", 'f', "bad"}},
       "archive entry writes through a symlink: d"},
      {"link out", {{"d", 'l', "../outside"}}, "archive entry links outside the destination: d"},
      {"absolute link out", {{"d", 'l', "/etc"}}, "archive entry links outside the destination: d"},
      {"hard link out", {{"h", 'h', "../outside/secret"}}, "archive entry escapes the destination: ../outside/secret"},
      {"hard link through a link", {{"sub", 'd'}, {"d", 'l', "sub"}, {"h", 'h', "d/f"}},
       "archive entry writes through a symlink: d"},
      {"not a folder", {{"f", 'f', "x"}, {"f/g", 'f', "y"}}, "archive entry is not a directory: f"},
      {"out through a later link", {{"e", 'l', "d/../x"}, {"d", 'l', "."}}, "archive entry links outside the destination: e"},
      {"out through a folder link", {{"sub/in", 'l', "../../up/x"}, {"up", 'l', "sub"}}, "archive entry links outside the destination: sub/in"},
      {"in circles", {{"a", 'l', "b"}, {"b", 'l', "a"}}, "archive entry links outside the destination: a"},
  };
  put(d + "/outside/secret", "secret");
  for (const auto& c : cases) {
    std::string archive = d + "/attack.tar";
    craft(archive, "tar", c.items);
    std::string into = d + "/into-" + std::to_string(&c - cases);
    EXPECT_EQ(extract(archive, into), c.error) << c.what;
  }
  EXPECT_EQ(kit::ReadFile(d + "/into-0/ok.txt"), "ok");
  EXPECT_EQ(kit::ReadFile(d + "/outside/secret"), "secret");
  EXPECT_EQ(kit::Root::Open(d + "/outside").ReadDir().size(), 1u);
  EXPECT_FALSE(kit::Exists(d + "/x"));
}

TEST(Extract, FilesReplaceLinksAndInnerLinksWork) {
  TempDir t("al");
  std::string d = t.path();
  put(d + "/outside", "keep");
  kit::MkdirAll(d + "/into");
  ::symlink((d + "/outside").c_str(), (d + "/into/f").c_str());
  craft(d + "/a.tar", "tar",
        {{"f", 'f', "new"}, {"dir/real", 'f', "r"}, {"dir/up", 'l', "../f"}, {"dir/hard", 'h', "dir/real"},
         {"chain", 'l', "dir/up"}, {"abs", 'l', d + "/into/dir/real"}, {"dangling", 'l', "dir/none/.."}});
  ASSERT_EQ(extract(d + "/a.tar", d + "/into"), "");
  EXPECT_EQ(kit::ReadFile(d + "/outside"), "keep");
  EXPECT_FALSE(kit::Lstat(d + "/into/f").isLink);
  EXPECT_EQ(kit::ReadFile(d + "/into/dir/up"), "new");
  EXPECT_EQ(kit::ReadFile(d + "/into/dir/hard"), "r");
  EXPECT_EQ(kit::ReadFile(d + "/into/chain"), "new");
  EXPECT_EQ(kit::ReadFile(d + "/into/abs"), "r");
}

// Links judged after the whole archive: every one that leads out goes, a hard link that names
// a link is judged from its own place, and a name that a later entry made a file is no link.
TEST(Extract, EveryLinkThatLeadsOutIsRemoved) {
  TempDir t("ak");
  std::string d = t.path();
  put(d + "/outside.txt", "outside");
  put(d + "/canary.txt", "canary");
  struct Case {
    std::string what;
    std::vector<Item> items;
    std::string error;
    std::vector<std::string> gone, kept;
  } cases[] = {
      {"a chain through an inner link",
       {{"d", 'd'}, {"d/l", 'l', ".."}, {"e1", 'l', "d/l/.."}, {"e2", 'l', "d/l/../outside.txt"}},
       "archive entry links outside the destination: e1",
       {"e1", "e2"},
       {"d/l"}},
      {"a hard link to a link that leads out from the hard link's place",
       {{"a/b", 'd'}, {"a/b/l", 'l', "../../canary.txt"}, {"l2", 'h', "a/b/l"}},
       "archive entry links outside the destination: l2",
       {"l2"},
       {"a/b/l"}},
      {"a file over a link", {{"sub", 'd'}, {"l", 'l', "sub"}, {"l", 'f', "new"}}, "", {}, {"l"}},
  };
  for (const auto& c : cases) {
    std::string archive = d + "/links.tar";
    craft(archive, "tar", c.items);
    std::string into = d + "/x" + std::to_string(&c - cases) + "/into";
    EXPECT_EQ(extract(archive, into), c.error) << c.what;
    auto present = [&](const std::string& rel) {
      struct stat st;
      return ::lstat((into + "/" + rel).c_str(), &st) == 0;
    };
    for (const auto& g : c.gone) EXPECT_FALSE(present(g)) << c.what << ": " << g;
    for (const auto& k : c.kept) EXPECT_TRUE(present(k)) << c.what << ": " << k;
  }
  EXPECT_EQ(kit::ReadFile(d + "/x2/into/l"), "new");
  EXPECT_EQ(kit::ReadFile(d + "/outside.txt"), "outside");
  EXPECT_EQ(kit::ReadFile(d + "/canary.txt"), "canary");
}

// A link longer than the system allows fails with the start of its text, not all of it.
TEST(Extract, ALongLinkIsQuotedShort) {
  TempDir t("aq");
  std::string d = t.path();
  craft(d + "/long.zip", "zip", {{"l", 'l', std::string(5000, 'a')}});
  std::string err = extract(d + "/long.zip", d + "/into");
  EXPECT_TRUE(err.starts_with("symlink " + std::string(80, 'a') + "… ")) << err.substr(0, 200);
  EXPECT_LT(err.size(), 400u);
}

// An archive that expands past its bound stops, and what it wrote goes; one within it extracts.
TEST(Extract, ExpansionHasABound) {
  TempDir t("ab");
  std::string d = t.path();
  auto floor = extractionFloor;
  extractionFloor = 1 << 20;
  put(d + "/into/mine.txt", "mine");
  std::string zeros(600 << 10, '\0');
  craft(d + "/ok.tar.gz", "tar.gz", {{"a", 'f', zeros}});
  craft(d + "/bomb.tar.gz", "tar.gz", {{"new/a", 'f', zeros}, {"new/b", 'f', zeros}});
  EXPECT_EQ(extract(d + "/ok.tar.gz", d + "/ok"), "");
  std::string err = extract(d + "/bomb.tar.gz", d + "/into");
  extractionFloor = floor;
  EXPECT_TRUE(err.starts_with("the archive expands to more than 1048576 bytes")) << err;
  EXPECT_FALSE(kit::Exists(d + "/into/new"));
  EXPECT_EQ(kit::ReadFile(d + "/into/mine.txt"), "mine");
}

TEST(Extract, SevenZipAndRarKeepTheSameGuards) {
  TempDir t("a7");
  std::string d = t.path();
  craft(d + "/up.7z", "7z", {{"ok.txt", 'f', "ok"}, {"../x", 'f', "bad"}});
  EXPECT_EQ(extract(d + "/up.7z", d + "/s1"), "archive entry escapes the destination: ../x");
  EXPECT_EQ(kit::ReadFile(d + "/s1/ok.txt"), "ok");
  craft(d + "/link.7z", "7z", {{"sub", 'd'}, {"d", 'l', "sub"}, {"d/f", 'f', "bad"}});
  EXPECT_EQ(extract(d + "/link.7z", d + "/s2"), "archive entry writes through a symlink: d");

  Rar4 ok;
  ok.add("hello.txt", S_IFREG | 0644, "hello");
  ok.add("dir", S_IFDIR | 0755, "");
  put(d + "/ok.rar", ok.bytes());
  ASSERT_EQ(extract(d + "/ok.rar", d + "/r0"), "");
  EXPECT_EQ(kit::ReadFile(d + "/r0/hello.txt"), "hello");
  EXPECT_TRUE(kit::IsDir(d + "/r0/dir"));

  Rar4 up;
  up.add("../x", S_IFREG | 0644, "bad");
  put(d + "/up.rar", up.bytes());
  EXPECT_EQ(extract(d + "/up.rar", d + "/r1"), "archive entry escapes the destination: ../x");
  Rar4 link;
  link.add("sub", S_IFDIR | 0755, "");
  link.add("d", S_IFLNK | 0777, "sub");
  link.add("d/f", S_IFREG | 0644, "bad");
  put(d + "/link.rar", link.bytes());
  EXPECT_EQ(extract(d + "/link.rar", d + "/r2"), "archive entry writes through a symlink: d");
  Rar4 out;
  out.add("d", S_IFLNK | 0777, "/etc");
  put(d + "/out.rar", out.bytes());
  EXPECT_EQ(extract(d + "/out.rar", d + "/r3"), "archive entry links outside the destination: d");
  EXPECT_FALSE(kit::Exists(d + "/x"));
}

TEST(Extract, SingleStreamsAndCutArchives) {
  TempDir t("as");
  std::string d = t.path();
  put(d + "/notes.txt", "notes");
  runTool("gzip", {"-k", d + "/notes.txt"});
  ASSERT_EQ(extract(d + "/notes.txt.gz", d + "/g"), "");
  EXPECT_EQ(kit::ReadFile(d + "/g/notes.txt"), "notes");
  put(d + "/fake.gz", "not gzip at all");
  EXPECT_EQ(extract(d + "/fake.gz", d + "/g2"), "could not read this archive");

  // tar.xz through the xz program
  craft(d + "/t.tar", "tar", {{"a.txt", 'f', "a"}});
  runTool("xz", {"-k", d + "/t.tar"});
  ASSERT_EQ(extract(d + "/t.tar.xz", d + "/x"), "");
  EXPECT_EQ(kit::ReadFile(d + "/x/a.txt"), "a");
  put(d + "/bad.tar.xz", "not xz");
  EXPECT_EQ(extract(d + "/bad.tar.xz", d + "/x2"), "could not read this archive");

  // A gzip tar cut inside its second entry: the first entry stays.
  craft(d + "/cut.tar.gz", "tar.gz", {{"first.txt", 'f', "first"}, {"second.bin", 'f', std::string(1 << 20, 'z')}});
  std::string whole = kit::ReadFile(d + "/cut.tar.gz");
  put(d + "/cut.tar.gz", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(extract(d + "/cut.tar.gz", d + "/c"), "could not read this archive");
  EXPECT_EQ(kit::ReadFile(d + "/c/first.txt"), "first");

  EXPECT_EQ(extract(d + "/notes.txt", d + "/n"), "not an archive qorv-base can extract");
  EXPECT_EQ(ErrorOf([&] { extractArchive({.path = d + "/t.tar", .destination = ""}); }), "destination is required");
}

TEST(ZipDirectory, NamesFromTheFolderAndNoLinksOut) {
  TempDir t("az");
  std::string d = t.path();
  put(d + "/reports/a.txt", "a");
  put(d + "/reports/sub/b.txt", "b");
  kit::MkdirAll(d + "/reports/empty");
  put(d + "/secret", "secret");
  ::symlink("../secret", (d + "/reports/out").c_str());
  ::symlink("a.txt", (d + "/reports/in").c_str());
  std::string zip;
  zipDirectory(d + "/reports", [&](std::string_view b) {
    zip.append(b);
    return true;
  });
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  std::vector<std::string> names;
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.emplace_back(archive_entry_pathname(e));
  archive_read_free(a);
  EXPECT_EQ(names, (std::vector<std::string>{"reports/a.txt", "reports/in", "reports/sub/b.txt"}));
}

}  // namespace
}  // namespace qorv::hostfs

// The in-process tar stream against libarchive, both ways.
#include "qorv-base/internal/hostfs/tar_stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <algorithm>
#include <cstring>
#include <vector>

#include "packages/kit/testing.h"

namespace qorv::hostfs {
namespace {

using kit::testing::ErrorOf;

struct Item {
  TarHeader h;
  std::string data;
};

// libarchive converts names through the locale; the daemon runs in a UTF-8 one.
const bool utf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

std::vector<Item> sample() {
  std::string longName = "deep/" + std::string(120, 'n') + "/file.txt";
  return {
      {{"dir/", '5', 0755, 0, 1700000000, ""}, ""},
      {{"dir/a.txt", '0', 0644, 5, 1700000000, ""}, "hello"},
      {{longName, '0', 0600, 3, 1700000001, ""}, "abc"},
      {{"\xc3\xbcn\xc3\xaf/c\xc3\xb6\x64\xc3\xa9.txt", '0', 0644, 4, 0, ""}, "utf8"},
      {{"link", '2', 0777, 0, 0, "dir/" + std::string(150, 'l')}, ""},
      {{"hard", '1', 0644, 0, 0, "dir/a.txt"}, ""},
      {{"empty", '0', 0644, 0, 0, ""}, ""},
      {{"big", '0', 0644, 70000, 0, ""}, std::string(70000, 'b')},
  };
}

std::string writeOurs(const std::vector<Item>& items) {
  std::string out;
  TarWriter w([&](std::string_view d) { out.append(d); });
  for (const auto& it : items) {
    w.Header(it.h);
    w.Data(it.data);
  }
  w.Finish();
  return out;
}

std::vector<Item> readOurs(const std::string& bytes) {
  size_t at = 0;
  TarReader r([&](char* buf, size_t n) {
    // Small, uneven reads, as from a pipe.
    size_t k = std::min({n, bytes.size() - at, size_t(777)});
    std::memcpy(buf, bytes.data() + at, k);
    at += k;
    return k;
  });
  std::vector<Item> out;
  TarHeader h;
  while (r.Next(h)) {
    Item it{h, ""};
    char buf[1000];
    while (size_t n = r.Data(buf, sizeof buf)) it.data.append(buf, n);
    out.push_back(std::move(it));
  }
  return out;
}

TEST(TarStream, LibarchiveReadsWhatWeWrite) {
  auto items = sample();
  std::string bytes = writeOurs(items);
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e;
  size_t i = 0;
  ASSERT_TRUE(utf8Locale);
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    ASSERT_LT(i, items.size());
    const auto& want = items[i++];
    EXPECT_STREQ(archive_entry_pathname_utf8(e), want.h.name.c_str());
    EXPECT_EQ(archive_entry_perm(e), want.h.mode);
    EXPECT_EQ(archive_entry_mtime(e), want.h.mtime);
    if (want.h.type == '2') {
      EXPECT_STREQ(archive_entry_symlink_utf8(e), want.h.link.c_str());
    } else if (want.h.type == '1') {
      EXPECT_STREQ(archive_entry_hardlink_utf8(e), want.h.link.c_str());
    } else if (want.h.type == '5') {
      EXPECT_EQ(archive_entry_filetype(e), AE_IFDIR);
    }
    std::string data(size_t(archive_entry_size(e)), '\0');
    if (!data.empty()) {
      EXPECT_EQ(archive_read_data(a, data.data(), data.size()), la_ssize_t(data.size()));
    }
    EXPECT_EQ(data, want.data) << want.h.name;
  }
  EXPECT_EQ(i, items.size()) << archive_error_string(a);
  archive_read_free(a);
}

TEST(TarStream, WeReadWhatLibarchiveWrites) {
  auto items = sample();
  for (int format : {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE}) {
    SCOPED_TRACE(format);
    std::string bytes;
    archive* a = archive_write_new();
    archive_write_set_format(a, format);
    archive_write_open2(
        a, &bytes, nullptr,
        [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
          static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
          return la_ssize_t(n);
        },
        nullptr, nullptr);
    for (const auto& it : items) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname_utf8(e, it.h.name.c_str());
      archive_entry_set_perm(e, it.h.mode);
      archive_entry_set_mtime(e, it.h.mtime, 0);
      archive_entry_set_filetype(e, it.h.type == '5' ? AE_IFDIR : it.h.type == '2' ? AE_IFLNK : AE_IFREG);
      if (it.h.type == '2') archive_entry_set_symlink_utf8(e, it.h.link.c_str());
      if (it.h.type == '1') archive_entry_set_hardlink_utf8(e, it.h.link.c_str());
      archive_entry_set_size(e, la_int64_t(it.data.size()));
      archive_write_header(a, e);
      if (!it.data.empty()) archive_write_data(a, it.data.data(), it.data.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    auto got = readOurs(bytes);
    ASSERT_EQ(got.size(), items.size());
    for (size_t i = 0; i < items.size(); i++) {
      EXPECT_EQ(got[i].h.name, items[i].h.name);
      EXPECT_EQ(got[i].h.type, items[i].h.type) << items[i].h.name;
      EXPECT_EQ(got[i].h.mode, items[i].h.mode) << items[i].h.name;
      EXPECT_EQ(got[i].h.link, items[i].h.link) << items[i].h.name;
      EXPECT_EQ(got[i].data, items[i].data) << items[i].h.name;
    }
  }
}

TEST(TarStream, WhatIsNotWholeTarFails) {
  std::string good = writeOurs(sample());
  std::string badSum = good;
  badSum[0] = 'X';
  struct Case {
    const char* what;
    std::string bytes, error;
  } cases[] = {
      {"cut inside an entry", good.substr(0, 2048 + 100), "could not read this archive"},
      {"cut inside a header", good.substr(0, 300), "could not read this archive"},
      {"a wrong checksum", badSum, "could not read this archive"},
      {"not tar at all", std::string(600, 'x'), "could not read this archive"},
      {"nothing", "", ""},
      {"whole entries without the closing blocks", good.substr(0, 512 * 3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { readOurs(c.bytes); }), c.error) << c.what;
}

TEST(TarStream, ANameEndsAtANulByteAsLibarchiveReadsIt) {
  std::string bytes = writeOurs({{{std::string("safe\0/../../evil", 17), '0', 0644, 1, 0, ""}, "x"}});
  auto got = readOurs(bytes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].h.name, "safe");
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e;
  ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
  EXPECT_STREQ(archive_entry_pathname(e), "safe");
  archive_read_free(a);
}

TEST(TarStream, AFileThatChangedWhileWrittenKeepsItsHeaderSize) {
  std::string out;
  TarWriter w([&](std::string_view d) { out.append(d); });
  w.Header({"grew", '0', 0644, 3, 0, ""});
  w.Data("abcdef");
  w.Header({"shrank", '0', 0644, 4, 0, ""});
  w.Data("x");
  w.Finish();
  auto got = readOurs(out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "abc");
  EXPECT_EQ(got[1].data, std::string("x\0\0\0", 4));
}

}  // namespace
}  // namespace qorv::hostfs

#pragma once
// A tar stream written and read in-process, for the Windows build: there tar.exe turns zip,
// gzip and bzip2 archives into this stream and back, and the entries are judged and written
// here, with the same guards as every other extraction.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qorv::hostfs {

struct TarHeader {
  std::string name;
  char type = '0';  // '0' file, '1' hard link, '2' symbolic link, '5' folder, others as stored
  uint32_t mode = 0644;
  int64_t size = 0;
  int64_t mtime = 0;
  std::string link;  // the link name of a hard or symbolic link
};

// Writes entries as ustar headers, with a pax record where a name, a link or a size does not fit
// (or is not ASCII), the way libarchive's restricted pax does.
class TarWriter {
 public:
  explicit TarWriter(std::function<void(std::string_view)> out) : out_(std::move(out)) {}
  // Ends the entry before (its missing bytes as zeros) and begins this one.
  void Header(const TarHeader& h);
  // Content of the current entry; what goes past its size is left out (a file that grew).
  void Data(std::string_view d);
  // Ends the last entry and writes the closing blocks.
  void Finish();

 private:
  void endEntry();
  std::function<void(std::string_view)> out_;
  int64_t left_ = 0, written_ = 0;
};

// Reads the entries of a tar stream (ustar, pax and GNU long names). read fills up to n bytes
// and returns 0 at the end. A stream that is not tar, or that ends inside an entry, fails with
// "could not read this archive".
class TarReader {
 public:
  explicit TarReader(std::function<size_t(char*, size_t)> read) : read_(std::move(read)) {}
  // The next entry's header (its content not yet read is skipped); false after the last.
  bool Next(TarHeader& h);
  // Up to n bytes of the current entry's content; 0 at its end.
  size_t Data(char* buf, size_t n);

 private:
  bool block(char* b);
  void skipRest();
  std::function<size_t(char*, size_t)> read_;
  int64_t left_ = 0, pad_ = 0;
};

}  // namespace qorv::hostfs

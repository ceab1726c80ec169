// The file browser's routes: the JSON file operations, upload, download and the SVG preview.
#include <fcntl.h>

#include <cerrno>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/http/router.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/hostfs/archive.h"
#include "qorv-base/internal/hostfs/fs.h"
#include "qorv-base/internal/hostfs/svg.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr size_t fileBodyLimit = 9 << 20;
constexpr int64_t uploadLimit = int64_t(2) << 30;
constexpr std::string_view sandbox = "sandbox; default-src 'none'";

constexpr std::pair<std::string_view, std::string_view> fileOperations[] = {
    {"GET /v1/files/list", "list"},           {"GET /v1/files/stat", "stat"},
    {"GET /v1/files/read", "read"},           {"PUT /v1/files/write", "write"},
    {"POST /v1/files/mkdir", "mkdir"},        {"POST /v1/files/move", "move"},
    {"POST /v1/files/copy", "copy"},          {"POST /v1/files/delete", "delete"},
    {"POST /v1/files/compress", "compress"},  {"POST /v1/files/extract", "extract"},
};

// Types a download may show in the browser instead of saving it.
constexpr std::pair<std::string_view, std::string_view> inlineTypes[] = {
    {".png", "image/png"},   {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},     {".jfif", "image/jpeg"},
    {".pjpeg", "image/jpeg"}, {".pjp", "image/jpeg"},   {".gif", "image/gif"},       {".webp", "image/webp"},
    {".avif", "image/avif"}, {".bmp", "image/bmp"},     {".ico", "image/x-icon"},    {".pdf", "application/pdf"},
};

std::string extensionOf(const std::string& path) {
  std::string name = kit::Base(path);
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos) return "";
  return kit::ToLowerASCII(name.substr(dot));
}

std::string_view inlineType(const std::string& path) {
  auto ext = extensionOf(path);
  for (const auto& [e, t] : inlineTypes)
    if (e == ext) return t;
  return "";
}

struct SizeAnswer {
  std::string path;
  int64_t size = 0;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("path", &SizeAnswer::path), kit::Field("size", &SizeAnswer::size)};
};

struct FileSettings {
  bool sevenZip = false;
  bool sevenZipInstalled = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("sevenZip", &FileSettings::sevenZip),
                                                kit::Field("sevenZipInstalled", &FileSettings::sevenZipInstalled)};
};

void writeRawJSON(http::Response& w, int status, const std::string& json) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(json + "\n");
}

void writeFailure(http::Response& w, const std::exception& e) {
  writeMessage(w, std::max(hostfs::statusFor(e), 400), e.what());
}

void setDownloadHeaders(http::Response& w, std::string_view type, std::string_view disposition,
                        const std::string& name) {
  w.Header().Set("Content-Type", std::string(type));
  w.Header().Set("Content-Security-Policy", std::string(sandbox));
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.Header().Set("Content-Disposition", std::string(disposition) + "; filename=" + kit::Quote(name));
}

}  // namespace

// Stores an upload: the body streamed into a temporary file beside the target and put in place
// whole; the temporary file never stays behind.
std::string uploadHelper(const std::string& target, bool overwrite, http::Request& r) {
  kit::os::FileStat st;
  if (!overwrite && kit::os::Lstat(target, st) == 0) throw kit::Error("file already exists");
  auto f = kit::AtomicFile::Create(target, {.mode = 0644, .dirMode = 0755, .tempPrefix = ".upload-"});
  int64_t size = 0;
  std::string buf(256 << 10, '\0');
  for (;;) {
    size_t n = r.ReadSome(buf.data(), buf.size());
    if (n == 0) break;
    size += static_cast<int64_t>(n);
    if (size > uploadLimit) throw kit::Error("http: request body too large");
    f.Write(std::string_view(buf.data(), n));
  }
  f.Commit();
  return kit::ToJSON(SizeAnswer{hostfs::shownPath(target), size});
}

void Server::fileOperation(std::string_view op, http::Request& r, http::Response& w) {
  hostfs::FsRequest in;
  in.path = r.Query("path");
  if (r.method == "GET" || r.method == "HEAD") {
    in.head = r.Query("head") == "1";
  } else {
    try {
      kit::FromJSONInto(r.ReadBody(fileBodyLimit), in, kit::DecodeOptions{false, true, true});
    } catch (const std::exception&) {
      writeMessage(w, 400, "invalid request body");
      return;
    }
  }
  if (op == "list" && in.path.empty()) in.path = currentIdentity().home;
  auto out = hostfs::performFS(std::string(op), std::move(in));
  if (out.status == 200) writeRawJSON(w, 200, out.json);
  else writeMessage(w, out.status, out.error);
}

void Server::fileUpload(http::Request& r, http::Response& w) {
  std::string folder = r.Query("path");
  std::string name = kit::Base(r.Query("name"));
  // ".." would name the folder's parent rather than a file in it.
  if (folder.empty() || name.empty() || name == "." || name == "/" || name == "..") {
    writeMessage(w, 400, "destination and filename are required");
    return;
  }
  try {
    // The folder may come in its escaped form; the name never does.
    std::string target = hostfs::cleanPath(hostfs::cleanPath(folder) + "/" + name);
    writeRawJSON(w, 200, uploadHelper(target, r.Query("overwrite") == "true", r));
  } catch (const std::exception& e) {
    writeFailure(w, e);
  }
}

void Server::fileDownload(http::Request& r, http::Response& w) {
  std::string raw = r.Query("path");
  if (raw.empty()) {
    writeMessage(w, 400, "path is required");
    return;
  }
  std::string path = hostfs::cleanPath(raw);
  kit::os::FileStat st;
  if (kit::os::Stat(path, st) != 0) {
    writeMessage(w, std::max(hostfs::statusFor(kit::SysError("stat", path, errno)), 400), "not found");
    return;
  }
  std::string name = kit::Base(path);
  bool started = false;
  auto start = [&](std::string_view type, std::string_view disposition, const std::string& filename) {
    setDownloadHeaders(w, type, disposition, filename);
    w.WriteHeader(200);
    started = true;
  };

  if (st.IsDir()) {
    try {
      hostfs::zipDirectory(path, [&](std::string_view data) {
        if (!started) start("application/zip", "attachment", name + ".zip");
        // Once bytes are out the status cannot change, so they go out at once.
        return w.Write(data) && (w.Started() || w.Flush());
      });
      if (!started) start("application/zip", "attachment", name + ".zip");
    } catch (const std::exception& e) {
      if (!started) {
        // A refusal in words (a folder nested too deeply) keeps them; anything else is plain.
        if (auto* refused = dynamic_cast<const hostfs::StatusError*>(&e)) return writeMessage(w, refused->status(), e.what());
        writeMessage(w, 500, "download failed");
        return;
      }
      if (w.Failed()) return;
      log->Printf("download {}: {}", path, e.what());
      throw;  // cut the connection, so the client sees the zip is incomplete
    }
    return;
  }

  std::string_view type = inlineType(path);
  bool inlined = r.Query("view") == "1" && !type.empty();
  kit::Fd fd;
  try {
    fd = hostfs::openFile(path, O_RDONLY);
  } catch (const std::exception& e) {
    writeFailure(w, e);
    return;
  }
  std::string buf(256 << 10, '\0');
  ssize_t n = kit::ReadSome(fd.get(), buf.data(), buf.size());
  if (n < 0) {
    writeMessage(w, 500, "download failed");
    return;
  }
  start(inlined ? type : "application/octet-stream", inlined ? "inline" : "attachment", name);
  while (n > 0) {
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n))) || !w.Flush()) return;
    n = kit::ReadSome(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      log->Printf("download {}: {}", path, kit::SysError("read", path, errno).what());
      throw kit::Error("download cut short");
    }
  }
}

void Server::fileRender(http::Request& r, http::Response& w) {
  std::string raw = r.Query("path");
  if (raw.empty()) {
    writeMessage(w, 400, "path is required");
    return;
  }
  if (extensionOf(raw) != ".svg") {
    writeMessage(w, 400, "only SVG files are rendered");
    return;
  }
  std::string png;
  try {
    png = hostfs::renderSVG(r.ctx, hostfs::cleanPath(raw));
  } catch (const std::exception& e) {
    writeMessage(w, 400, e.what());
    return;
  }
  w.Header().Set("Content-Type", "image/png");
  w.Header().Set("Content-Security-Policy", std::string(sandbox));
  w.Header().Set("Content-Disposition", "inline");
  w.Header().Set("Cache-Control", "private, no-store");
  w.WriteHeader(200);
  w.Write(png);
}

void Server::fileSettings(http::Request&, http::Response& w) {
  bool found = hostfs::lookupSevenZip().has_value();
  writeJSON(w, 200, FileSettings{found, found});
}

Routes Server::fileRoutes() {
  Routes out;
  for (const auto& [pattern, op] : fileOperations)
    out.push_back({pattern, [op](Server& s, http::Request& r, http::Response& w) { s.fileOperation(op, r, w); }});
  out.insert(out.end(), {
                            {"POST /v1/files/upload", &Server::fileUpload},
                            {"GET /v1/files/download", &Server::fileDownload},
                            {"GET /v1/files/render", &Server::fileRender},
                            {"GET /v1/settings/files", &Server::fileSettings},
                        });
  return out;
}

}  // namespace qorv::server

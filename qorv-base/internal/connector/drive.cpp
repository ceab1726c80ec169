// The bots' Drive calls: Docs and Sheets read by export and never written; other files read
// only when they are text.
#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/url.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/connector/manager.h"

namespace qorv::connector {

namespace {

constexpr const char* googleDriveBase = "https://www.googleapis.com/drive/v3";
constexpr const char* googleUploadBase = "https://www.googleapis.com/upload/drive/v3";
constexpr const char* nativePrefix = "application/vnd.google-apps.";
constexpr const char* docType = "application/vnd.google-apps.document";
constexpr const char* sheetType = "application/vnd.google-apps.spreadsheet";

struct fileList {
  std::vector<DriveFile> files;
  static constexpr auto jsonFields = std::tuple{kit::Field("files", &fileList::files)};
};

// The upload's metadata part.
struct uploadMeta {
  std::string name;
  std::string mimeType;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &uploadMeta::name), kit::Field("mimeType", &uploadMeta::mimeType)};
};

}  // namespace

std::string driveQuery(std::string_view query) {
  std::string q(kit::TrimSpace(query));
  if (q.empty()) return "trashed = false";
  if (q.find('=') != std::string::npos || q.find(" contains ") != std::string::npos) return q;
  std::string word;
  for (char c : q) {
    if (c == '\\') word += "\\\\";
    else if (c == '\'') word += "\\'";
    else word += c;
  }
  return "(name contains '" + word + "' or fullText contains '" + word + "') and trashed = false";
}

std::string multipartFile(const std::string& boundary, const std::string& name, const std::string& type,
                          const std::string& content) {
  std::string body = "--" + boundary + "\r\nContent-Type: application/json\r\n\r\n";
  body += kit::ToJSON(uploadMeta{name, type});
  body += "\r\n--" + boundary + "\r\nContent-Type: " + type + "\r\n\r\n";
  body += content;
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

std::string Manager::uploadBase() const { return driveBase == googleDriveBase ? googleUploadBase : driveBase; }

std::vector<DriveFile> Manager::SearchFiles(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                            const std::string& query) {
  allow(crew, bot, "gdrive");
  fileList ans;
  googleJSON(ctx, "GET",
             driveBase + "/files?pageSize=10&fields=files(id,name,mimeType)&q=" + kit::http::QueryEscape(driveQuery(query)),
             std::nullopt, ans);
  if (ans.files.size() > 10) ans.files.resize(10);
  return ans.files;
}

std::string Manager::fileMeta(const kit::Context& ctx, const std::string& id, DriveFile& meta) {
  googleJSON(ctx, "GET", driveBase + "/files/" + kit::http::PathEscape(id) + "?fields=id,name,mimeType", std::nullopt, meta);
  return meta.mimeType;
}

std::string Manager::exportFile(const kit::Context& ctx, const std::string& id, const std::string& type) {
  std::string raw;
  google(ctx, "GET", driveBase + "/files/" + kit::http::PathEscape(id) + "/export?mimeType=" + kit::http::QueryEscape(type),
         std::nullopt, &raw);
  return raw;
}

DriveBody Manager::ReadFile(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& id) {
  allow(crew, bot, "gdrive");
  if (kit::TrimSpace(id).empty()) throw kit::Error("file id is empty");
  DriveFile meta;
  fileMeta(ctx, id, meta);
  DriveBody out{.id = meta.id, .name = meta.name, .mimeType = meta.mimeType, .content = "", .note = ""};
  if (meta.mimeType == docType) {
    try {
      out.content = limitText(exportFile(ctx, id, "text/markdown"));
    } catch (const std::exception&) {
      out.content = limitText(exportFile(ctx, id, "text/plain"));
      out.note = "Google did not export markdown; this is plain text.";
    }
  } else if (meta.mimeType == sheetType) {
    out.content = limitText(exportFile(ctx, id, "text/csv"));
  } else if (meta.mimeType.starts_with("text/") || meta.mimeType == "application/json") {
    std::string raw;
    google(ctx, "GET", driveBase + "/files/" + kit::http::PathEscape(id) + "?alt=media", std::nullopt, &raw);
    out.content = limitText(std::move(raw));
  } else {
    out.note = "This file is not text, so its bytes were not downloaded.";
  }
  return out;
}

DriveFile Manager::CreateFile(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                              const std::string& name, const std::string& mimeType, const std::string& content) {
  allow(crew, bot, "gdrive");
  std::string n(kit::TrimSpace(name));
  if (n.empty()) throw kit::Error("file name is empty");
  std::string type = mimeType.empty() ? "text/plain" : mimeType;
  if (type.starts_with(nativePrefix)) throw kit::Error("create a normal file; Google Docs and Sheets are read by export");
  return upload(ctx, "POST", uploadBase() + "/files?uploadType=multipart", n, type, content, "");
}

DriveFile Manager::UpdateFile(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                              const std::string& id, const std::string& content) {
  allow(crew, bot, "gdrive");
  if (kit::TrimSpace(id).empty()) throw kit::Error("file id is empty");
  DriveFile meta;
  fileMeta(ctx, id, meta);
  if (meta.mimeType.starts_with(nativePrefix))
    throw kit::Error("in-place update is for normal files; Docs and Sheets stay read-only");
  return upload(ctx, "PATCH", uploadBase() + "/files/" + kit::http::PathEscape(id) + "?uploadType=multipart", meta.name,
                meta.mimeType, content, id);
}

DriveFile Manager::upload(const kit::Context& ctx, const std::string& method, const std::string& url,
                          const std::string& name, const std::string& type, const std::string& content,
                          const std::string& fileId) {
  auto boundary = kit::HexEncode(kit::RandomBytes(16));
  auto body = multipartFile(boundary, name, type, content);
  auto token = accessToken(ctx);
  auto [rctx, cancel] = kit::WithTimeout(ctx, requestLimit);
  auto a = authorized(rctx, method, url, token, "multipart/form-data; boundary=" + boundary, std::move(body));
  auto data = a.ReadAll();
  if (a.status >= 300) throw kit::Error("google " + std::to_string(a.status) + ": " + shortText(data));
  DriveFile f;
  if (!data.empty()) kit::FromJSONInto(data, f);
  if (f.id.empty()) f.id = fileId;
  if (f.name.empty()) f.name = name;
  if (f.mimeType.empty()) f.mimeType = type;
  return f;
}

}  // namespace qorv::connector

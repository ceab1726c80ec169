// File bytes between Slack and the base. The bot token and the bytes go only to Slack's own
// addresses, and a transfer error never names the address.
#include <re2/re2.h>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/url.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::slack {

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr size_t kUploadAnswerLimit = 65536;

struct InfoFile {
  std::string id, name, title, mimetype, mode, url_private_download, url_private{};
  int64_t size = 0;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &InfoFile::id),
      kit::Field("name", &InfoFile::name),
      kit::Field("title", &InfoFile::title),
      kit::Field("mimetype", &InfoFile::mimetype),
      kit::Field("size", &InfoFile::size),
      kit::Field("mode", &InfoFile::mode),
      kit::Field("url_private_download", &InfoFile::url_private_download),
      kit::Field("url_private", &InfoFile::url_private),
  };
};
struct FileInfo {
  InfoFile file{};
  static constexpr auto jsonFields = std::tuple{kit::Field("file", &FileInfo::file)};
};
struct UploadAddress {
  std::string upload_url, file_id{};
  static constexpr auto jsonFields = std::tuple{kit::Field("upload_url", &UploadAddress::upload_url),
                                                kit::Field("file_id", &UploadAddress::file_id)};
};
struct entry {
  std::string id, title{};
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &entry::id), kit::Field("title", &entry::title)};
};

const RE2& fileIdPattern() {
  static const RE2 re("^F[A-Z0-9]{6,24}$");
  return re;
}

}  // namespace

std::string withoutAddress(const std::exception& e) {
  if (auto* k = dynamic_cast<const kit::Error*>(&e); k && k->cause()) return kit::Message(k->cause());
  return "the request failed";
}

bool Manager::slackAddress(const std::string& address) const {
  kit::http::URL u;
  try {
    u = kit::http::ParseURL(address);
  } catch (const std::exception&) {
    return false;
  }
  if (u.host.find('@') != std::string::npos || u.hostname.empty()) return false;
  auto host = kit::ToLowerASCII(u.hostname);
  std::string domain(slackapi::kSlackDomain);
  if (u.scheme == "https" && (host == domain || host.ends_with("." + domain))) return true;
  try {
    auto base = kit::http::ParseURL(slack.Base);
    return base.scheme == u.scheme && kit::ToLowerASCII(base.host) == kit::ToLowerASCII(u.host);
  } catch (const std::exception&) {
    return false;
  }
}

Downloaded Manager::Download(const kit::Context& parent, const std::string& crewName, const std::string& bot,
                             const std::string& workspace, const std::string& fileIdIn) {
  access(crewName, bot);
  std::string fileId(kit::TrimSpace(fileIdIn));
  if (!RE2::FullMatch(fileId, fileIdPattern()))
    throw kit::Error(kit::Quote(fileId) + " is not a Slack file id (like F0123ABCD)");
  auto ws = resolveWorkspace(workspace);
  InfoFile f{};
  try {
    f = slack.CallInto<FileInfo>(parent, ws.botToken, "files.info", {{"file", fileId}}).file;
  } catch (const std::exception& e) {
    if (e.what() && std::string_view(e.what()).find("file_not_found") != std::string_view::npos)
      throw kit::Error(std::string(e.what()) +
                       ": the app sees only files in channels and DMs it is in; share the file there first");
    throw;
  }
  std::string name = f.name.empty() ? f.title : f.name;
  if (f.mode == "external" || (f.url_private_download.empty() && f.url_private.empty()))
    throw kit::Error(name + " is not stored on Slack, so there is nothing to download");
  if (f.size > int64_t(kFileLimit))
    throw kit::Error(fmt::format("{} is {} MB; files over {} MB are not downloaded", name, f.size / kMiB, 10));
  std::string address = f.url_private_download.empty() ? f.url_private : f.url_private_download;
  if (!slackAddress(address)) throw kit::Error("slack gave a download address that is not Slack's");

  auto [ctx, cancel] = kit::WithTimeout(parent, slackapi::kCallLimit);
  kit::http::ClientRequest req;
  req.url = address;
  req.headers.Set("Authorization", "Bearer " + ws.botToken);
  kit::http::Answer a;
  try {
    a = slack.HTTP->Do(ctx, req);
  } catch (const std::exception& e) {
    throw kit::Error(fmt::format("downloading {}: {}", name, withoutAddress(e)));
  }
  if (a.status != 200) {
    a.Close();
    throw kit::Error(fmt::format("downloading {}: HTTP {}", name, a.status));
  }
  auto data = a.ReadAll(kFileLimit + 1);
  a.Close();
  if (data.size() > kFileLimit) throw kit::Error(fmt::format("{} is over {} MB", name, 10));
  if (a.headers.Get("Content-Type").starts_with("text/html") && f.mimetype.find("html") == std::string::npos)
    throw kit::Error(
        "slack answered with a web page instead of the file; the app needs the files:read scope (reinstall it)");
  return Downloaded{File{.id = fileId, .name = name, .size = int64_t(data.size()), .type = f.mimetype},
                    std::move(data)};
}

std::vector<File> Manager::upload(const kit::Context& parent, const std::string& botToken, const std::string& channel,
                                  const std::string& text, const std::string& thread,
                                  const std::vector<Upload>& uploads) {
  if (uploads.size() > kMaxUploads) throw kit::Error(fmt::format("post at most {} files at once", kMaxUploads));
  size_t total = 0;
  for (const auto& u : uploads) total += u.Data.size();
  if (total > kFileLimit) throw kit::Error(fmt::format("the files come to over {} MB together", 10));
  std::vector<entry> entries{};
  std::vector<File> out{};
  for (const auto& u : uploads) {
    auto got = slack.CallInto<UploadAddress>(parent, botToken, "files.getUploadURLExternal",
                                             {{"filename", u.Name}, {"length", std::to_string(u.Data.size())}});
    if (got.file_id.empty() || !slackAddress(got.upload_url)) throw kit::Error("slack gave no upload address of its own");
    auto [ctx, cancel] = kit::WithTimeout(parent, slackapi::kCallLimit);
    kit::http::ClientRequest req;
    req.method = "POST";
    req.url = got.upload_url;
    req.body = u.Data;
    req.headers.Set("Content-Type", "application/octet-stream");
    kit::http::Answer a;
    try {
      a = slack.HTTP->Do(ctx, req);
    } catch (const std::exception& e) {
      throw kit::Error(fmt::format("uploading {}: {}", u.Name, withoutAddress(e)));
    }
    a.ReadAll(kUploadAnswerLimit);
    a.Close();
    if (a.status != 200) throw kit::Error(fmt::format("uploading {}: HTTP {}", u.Name, a.status));
    entries.push_back(entry{got.file_id, u.Name});
    out.push_back(File{.id = got.file_id, .name = u.Name, .size = int64_t(u.Data.size())});
  }
  slackapi::Params form = {{"files", kit::ToJSON(entries)}, {"channel_id", channel}};
  if (!kit::TrimSpace(text).empty()) form.emplace_back("initial_comment", text);
  if (!thread.empty()) form.emplace_back("thread_ts", thread);
  slack.Call(parent, botToken, "files.completeUploadExternal", form);
  return out;
}

}  // namespace qorv::slack

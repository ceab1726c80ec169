// Operator images: kept as files in the crew's attachments folder, named in the message body by
// one line each, and turned back into image blocks when the agent accepts them.
#include <re2/re2.h>

#include "packages/kit/crypto.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

namespace {

constexpr size_t kMaxImages = 6;
constexpr size_t kMaxImageBytes = 8 << 20;
constexpr size_t kMaxLine = 64 << 10;

const std::map<std::string, std::string>& imageTypes() {
  static const std::map<std::string, std::string> t = {
      {"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/webp", ".webp"}};
  return t;
}

const RE2& attachmentName() {
  static const RE2 re("^[0-9a-f]{32}\\.(png|jpg|gif|webp)$");
  return re;
}

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

// The image type that content sniffing finds in the bytes, "" when none.
std::string sniffImage(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.size() >= 14 && b.starts_with("RIFF") && b.substr(8, 6) == "WEBPVP") return "image/webp";
  if (b.starts_with("BM")) return "image/bmp";
  if (b.starts_with(std::string_view("\x00\x00\x01\x00", 4)) || b.starts_with(std::string_view("\x00\x00\x02\x00", 4)))
    return "image/x-icon";
  return "";
}

struct ImageBlock {
  std::string type = "image";
  std::string mimeType{};
  std::string data{};
  static constexpr auto jsonFields = std::tuple{kit::Field("type", &ImageBlock::type),
                                                kit::Field("mimeType", &ImageBlock::mimeType),
                                                kit::Field("data", &ImageBlock::data)};
};

}  // namespace

std::string AttachmentMimeType(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot != std::string::npos) {
    auto ext = base.substr(dot);
    for (const auto& [type, e] : imageTypes())
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string attachmentsDir(const std::string& bots, const std::string& crew) {
  return kit::JoinPath(kit::JoinPath(kit::Dir(bots), "attachments"), crew);
}

std::optional<std::string> Service::AttachmentFile(const std::string& crew, const std::string& name) const {
  try {
    validateName(crew);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!RE2::FullMatch(name, attachmentName())) return std::nullopt;
  return kit::JoinPath(attachmentsDir(core_.bots, crew), name);
}

store::Message Service::SendWithImages(const kit::Context& ctx, const std::string& crew, const std::string& from,
                                       const std::string& to, const std::string& body,
                                       const std::vector<Image>& images, bool interrupt) {
  if (images.empty()) return delivery_.Send(ctx, crew, from, to, body, interrupt);
  if (from != "operator") throw invalid("only the operator attaches images");
  if (to == "operator" || to == "slack") throw invalid("images go to a bot");
  if (images.size() > kMaxImages) throw invalid("attach at most " + std::to_string(kMaxImages) + " images");
  core_.lookup(crew, to);
  size_t encoded = 0;
  for (const auto& img : images) encoded += img.data.size();
  if (encoded > kTurnImageBytes)
    throw TooLarge("these images are too large together for the agent; attach at most " +
                   std::to_string(kTurnImageBytes * 3 / 4 / 1000000) + " MB in one message");
  if (core_.bots.empty()) throw kit::Error("this qorv-base has no place to keep attachments");
  std::string dir = attachmentsDir(core_.bots, crew);
  kit::MkdirAll(dir, 0700);
  std::vector<std::string> written, lines;
  auto removeWritten = [&] {
    for (const auto& p : written) kit::IgnoreFailure("a file left behind only costs space", [&] { kit::RemoveIfExists(p); });
  };
  try {
    for (const auto& img : images) {
      auto type = imageTypes().find(img.mimeType);
      if (type == imageTypes().end()) throw invalid(img.name + " is not a PNG, JPEG, GIF, or WebP image");
      std::string data;
      try {
        data = kit::Base64Decode(img.data);
      } catch (const std::exception&) {
        data.clear();
      }
      if (data.empty()) throw invalid("could not read " + img.name);
      if (data.size() > kMaxImageBytes) throw invalid(img.name + " is larger than 8 MB");
      if (sniffImage(data) != img.mimeType) throw invalid(img.name + " is not the image it says it is");
      std::string path = kit::JoinPath(dir, kit::HexEncode(kit::RandomBytes(16)) + type->second);
      kit::WriteFileAtomic(path, data, 0600);
      written.push_back(path);
      lines.push_back("[image: " + path + "]");
    }
  } catch (...) {
    removeWritten();
    throw;
  }
  std::string text(kit::TrimSpace(body));
  if (!text.empty()) text += "\n\n";
  for (size_t i = 0; i < lines.size(); i++) text += (i ? "\n" : "") + lines[i];
  try {
    return delivery_.Send(ctx, crew, from, to, text, interrupt);
  } catch (const NotWoken&) {
    throw;  // the message is stored: its files stay with it
  } catch (...) {
    removeWritten();
    throw;
  }
}

std::vector<kit::RawJSON> imageBlocks(const std::string& bots, const std::string& crew,
                                      const std::vector<store::Message>& messages, kit::Logger& log) {
  std::vector<kit::RawJSON> out;
  if (bots.empty()) return out;
  const std::string dir = attachmentsDir(bots, crew);
  for (const auto& m : messages) {
    if (m.from != "operator") continue;
    size_t pos = 0;
    while (pos < m.body.size()) {
      size_t nl = m.body.find('\n', pos);
      if (nl == std::string::npos) nl = m.body.size();
      if (nl - pos > kMaxLine) break;
      std::string_view line(m.body.data() + pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = kit::TrimSpace(line);
      if (!line.starts_with("[image: ") || line.back() != ']') continue;
      std::string path(line.substr(8, line.size() - 9));
      if (kit::Dir(path) != dir || !RE2::FullMatch(kit::Base(path), attachmentName())) continue;
      std::string data;
      if (!kit::RunLogged(log, "attachment " + path, [&] { data = kit::ReadFile(path); })) continue;
      out.emplace_back(kit::ToJSON(ImageBlock{.mimeType = AttachmentMimeType(path), .data = kit::Base64Encode(data)}));
    }
  }
  return out;
}

}  // namespace qorv::crew

#pragma once
// page.json: where the running daemon's operator page is, and the proof that the address is
// answered by the daemon that wrote the file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/context.h"

namespace pageinfo {

// A running daemon writes url and key; one that failed or waits writes error. pid and at are
// always there.
struct File {
  std::string url;    // "http://host:port", no path
  std::string key;    // 64 lowercase hex digits
  std::string error;  // why the daemon is not serving
  int64_t pid = 0;
  std::chrono::system_clock::time_point at{};

  bool operator==(const File&) const = default;
};

// The fixed error of every address that fails its proof.
inline constexpr std::string_view NotAnswering = "qorv-base is not answering at the address it gave";

// A fresh page key: 32 random bytes as 64 lowercase hex digits.
std::string NewKey();

// The proof of a challenge under the page key (HMAC-SHA-256 keyed by the key's own text over
// the label and the decoded challenge), as 64 hex digits. Nothing for an empty key, or a
// challenge that is not hex or decodes to fewer than 16 or more than 64 bytes.
std::optional<std::string> Prove(std::string_view key, std::string_view challenge);

// Replaces the page file in one rename (folder 0700, file 0600); compact JSON, no newline.
void Write(const std::string& path, const std::string& url, const std::string& key,
           const std::string& error, int64_t pid, std::chrono::system_clock::time_point at);

// The page file's record. Throws the read error as it is, or "PATH: ..." when it does not decode.
File Read(const std::string& path);

// The page's address once the daemon behind it has proved that it holds the key. Throws the
// file's error text as it is, or NotAnswering.
std::string Find(const kit::Context& ctx, const std::string& path);

// True for "http://" + localhost or a loopback IP + ":port", with nothing else.
bool loopback(std::string_view address);

// The compact JSON form and its reader (unknown keys ignored, key names matched without
// regard to case).
std::string Encode(const File& f);
File Decode(std::string_view text);

namespace detail {
// One GET of the proof route: the "proof" member of the answer, or nothing when the request
// fails, the status is not 200 or the body's first 4096 bytes are no JSON object.
std::optional<std::string> fetchProof(const kit::Context& ctx, const std::string& url);
}  // namespace detail

}  // namespace pageinfo

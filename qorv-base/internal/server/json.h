#pragma once
// JSON answers and request bodies of the base's API.
#include <string>
#include <string_view>

#include "packages/kit/http/server.h"
#include "packages/kit/json.h"

namespace qorv::server {

constexpr size_t oneMiB = 1 << 20;

// The answer {"message": text}.
struct MessageAnswer {
  std::string message;
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &MessageAnswer::message)};
};

// Writes a JSON answer: compact, one newline after it.
template <class T>
void writeJSON(kit::http::Response& w, int status, const T& v) {
  w.Header().Set("Content-Type", "application/json");
  // Also on answers that wrappers give before any route table runs.
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(kit::ToJSON(v) + "\n");
}

// Decodes the body strictly into dest (keys matched without regard to case, a key the record
// lacks refused), reading at most limit bytes. Throws kit::Error "invalid JSON".
template <class T>
void decodeBody(std::string_view body, T& dest, bool allowEmpty) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    if (allowEmpty) return;
    throw kit::Error("invalid JSON", kit::ErrorKind::Invalid);
  }
  try {
    kit::FromJSONInto(body, dest, kit::StrictBody);
  } catch (const std::exception&) {
    throw kit::Error("invalid JSON", kit::ErrorKind::Invalid);
  }
}

void writeMessage(kit::http::Response& w, int status, std::string_view message);

// Reads and decodes the request body; on false the 400 "invalid JSON" answer has been written.
template <class T>
bool decodeSized(kit::http::Response& w, kit::http::Request& r, T& dest, bool allowEmpty, size_t limit) {
  try {
    decodeBody(r.ReadBody(limit), dest, allowEmpty);
    return true;
  } catch (const std::exception&) {
    writeMessage(w, 400, "invalid JSON");
    return false;
  }
}
template <class T>
bool decodeJSON(kit::http::Response& w, kit::http::Request& r, T& dest) {
  return decodeSized(w, r, dest, false, oneMiB);
}
template <class T>
bool decodeOptional(kit::http::Response& w, kit::http::Request& r, T& dest) {
  return decodeSized(w, r, dest, true, oneMiB);
}
template <class T>
bool decodeLimited(kit::http::Response& w, kit::http::Request& r, T& dest, size_t limit) {
  return decodeSized(w, r, dest, false, limit);
}

}  // namespace qorv::server

#include "packages/kit/http/stream.h"

namespace kit::http {

StreamWriter::StreamWriter(Response& w, StreamFormat format, int status) : w_(w), format_(format) {
  if (format == StreamFormat::SSE) {
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Cache-Control", "no-cache");
    w.Header().Set("X-Accel-Buffering", "no");
  } else {
    w.Header().Set("Content-Type", "application/x-ndjson");
  }
  w.WriteHeader(status);
}

namespace {

void appendData(std::string& out, std::string_view data) {
  // Every line of the data is a data line of its own, as the event-stream format reads it.
  for (;;) {
    size_t nl = data.find('\n');
    out += "data: ";
    out += data.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
}

}  // namespace

void StreamWriter::Add(std::string_view data) {
  if (format_ == StreamFormat::NDJSON) {
    buf_ += data;
    buf_ += '\n';
    return;
  }
  appendData(buf_, data);
  buf_ += '\n';
}

void StreamWriter::AddEvent(std::string_view name, std::string_view data) {
  buf_ += "event: ";
  buf_ += name;
  buf_ += '\n';
  appendData(buf_, data);
  buf_ += '\n';
}

void StreamWriter::AddRaw(std::string_view bytes) { buf_ += bytes; }

bool StreamWriter::Flush() {
  if (!buf_.empty()) {
    w_.Write(buf_);
    buf_.clear();
  }
  return w_.Flush();
}

}  // namespace kit::http

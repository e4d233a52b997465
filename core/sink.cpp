// The text-mode rule of the sink: LF becomes CR LF, scanned run by run.
#include "core/sink.h"

namespace kvn {

void Sink::Write(std::string_view text) {
  while (!text.empty()) {
    const size_t lineFeed = text.find('\n');
    if (lineFeed == std::string_view::npos) {
      PutRaw(text);
      return;
    }
    PutRaw(text.substr(0, lineFeed));
    PutRaw("\r\n");
    text.remove_prefix(lineFeed + 1);
  }
}

bool Sink::Flush() {
  if (used_ > 0) {
    Deliver(buffer_, used_);
    used_ = 0;
  }
  return ok_;
}

}  // namespace kvn

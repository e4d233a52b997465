// The failure slot of each thread: the same on every system, so kept out of the system files.
#include "core/platform.h"
#include "core/static_tls.h"

namespace kvn::platform {
namespace {

KVN_STATIC_THREAD_LOCAL Failure tLastFailure;

}  // namespace

Failure LastFailure() {
  return tLastFailure;
}

void NoteFailure(Failure failure) {
  tLastFailure = failure;
}

}  // namespace kvn::platform

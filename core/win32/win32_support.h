// What the files of the Windows platform layer share: the system's header, and paths for the wide
// calls.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

#include "core/path_parts.h"
#include "core/platform.h"

namespace kvn::platform::win32 {

// The path for a wide call, false when it is no text in the ANSI code page. Where its full form
// reaches `limit` it becomes the extended-length form, which the system takes beyond MAX_PATH;
// any other path is passed as given.
bool Widen(const char* path, std::wstring& wide, size_t limit = kWindowsPathLimit);

// The ANSI form of a wide text, false when a character has none.
bool Narrow(const std::wstring& wide, std::string& narrow);

// Whether an error of opening a path says that nothing is there.
bool IsNotFound(DWORD error);

// Notes GetLastError as the reason of the failure that just happened (see LastFailure).
inline void NoteLastError() {
  NoteFailure(FailureOfSystemError(static_cast<long>(::GetLastError())));
}

// Ctrl+C, Ctrl+Break and the closing of the console remove the temporary outputs being written
// and end the process with STATUS_CONTROL_C_EXIT. A Ctrl+C that the process was started ignoring
// stays ignored (the system calls no handler for it then).
void RemoveTemporariesOnConsoleEvents();
// The handler itself, which a test calls as the system would, on a thread of its own.
BOOL WINAPI RemoveTemporariesAndEnd(DWORD event);

// Closes a handle when the scope ends.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { ::CloseHandle(handle); }
};

}  // namespace kvn::platform::win32

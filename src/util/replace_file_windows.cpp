#include <windows.h>

#include <cstdio>

#include "util/replace_file.h"

unsigned long long this_process_id() { return static_cast<unsigned long long>(GetCurrentProcessId()); }

bool process_may_be_alive(unsigned long long id) {
  if (id > 0xFFFFFFFFull) return true;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// An open file cannot be removed here: a writer's temporary holds itself until its
// close, and its rename follows at once.
intptr_t hold_temporary(std::FILE*) { return -1; }
void release_temporary(intptr_t) {}

void remove_unheld_temporary(const std::string& temporary) { std::remove(temporary.c_str()); }

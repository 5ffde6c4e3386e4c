#include <windows.h>

#include "util/replace_file.h"

unsigned long long this_process_id() { return static_cast<unsigned long long>(GetCurrentProcessId()); }

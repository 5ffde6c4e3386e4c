#pragma once
// Writing a file whole or not at all.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// `write` fills a temporary file beside `path`, which is flushed to the disk and then
// takes the place of `path` in one rename: a stop at any moment leaves the old file or the
// new one, never a torn one. False when `write`, the flush, the close or the rename fails
// (the temporary is then removed), with `error` saying which file and why. The first
// replacement of a path in a process removes the temporary files of `path` that earlier
// processes left behind (remove_abandoned_temporaries).
bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error);
bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write);

// The same with the file's whole text.
bool replace_file_text(const std::string& path, std::string_view text, std::string& error);

// A name beside `path` for the temporary file of one replacement: PATH.tmp.PID.N, with
// the process's id and a count of the process's replacements, so that no two
// replacements running at once (in one process or in two) share a temporary file.
std::string temporary_path(const std::string& path);

// Removes the temporary files of `path` that a kill between their writing and their
// rename left behind: those of a process that is no longer alive, and that no writer
// holds (a writer holds its temporary file locked, so that one of a process on another
// machine sharing the folder, whose id means nothing here, is kept while it writes).
// Whatever cannot be told for sure is kept.
void remove_abandoned_temporaries(const std::string& path);

// The id of this process, as the system gives it.
unsigned long long this_process_id();

// What the system code gives: whether process `id` may be alive (false only when the
// system says there is no such process); a writer's hold on its temporary file, which
// lasts past the file's close until it is released, so that it covers the rename; and
// the removal of a temporary whose process is gone when no writer holds it.
bool process_may_be_alive(unsigned long long id);
intptr_t hold_temporary(std::FILE* file);
void release_temporary(intptr_t hold);
void remove_unheld_temporary(const std::string& temporary);

#pragma once
// Writing a file whole or not at all.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// `write` fills a temporary file beside `path`, which is flushed to the disk and then
// takes the place of `path` in one rename: a stop at any moment leaves the old file or the
// new one, never a torn one. False when `write`, the flush, the close or the rename fails
// (the temporary is then removed), with `error` saying which file and why.
bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error);
bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write);

// The same with the file's whole text.
bool replace_file_text(const std::string& path, std::string_view text, std::string& error);

// A name beside `path` for the temporary file of one replacement: PATH.tmp.PID.N, with
// the process's id and a count of the process's replacements, so that no two
// replacements running at once (in one process or in two) share a temporary file.
std::string temporary_path(const std::string& path);

// The id of this process, as the system gives it.
unsigned long long this_process_id();

#pragma once
// Writing a file whole or not at all.

#include <cstdio>
#include <functional>
#include <string>

// `write` fills a temporary file beside `path`, which then takes the place of `path` in
// one rename: a stop at any moment leaves the old file or the new one, never a torn one.
// False when a write, the close or the rename fails (the temporary is then removed).
bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write);

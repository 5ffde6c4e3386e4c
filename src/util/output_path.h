#pragma once
// Making a command's output files possible to write before its work begins.

#include <string>

// Creates the folders missing above `path` (as `mkdir -p` of its parent does), then checks
// that a file can be made in its folder and, when `path` exists, that it is a file that
// can be written. False with `error` saying which path and why: a run that would fail at
// its first write fails before it starts, naming the file it was asked to write.
bool prepare_output(const std::string& path, std::string& error);

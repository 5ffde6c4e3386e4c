#pragma once
// Where a command finds its weights when --weights is not given.

#include <string>

// The file `eval` in the working folder, like the engine. Without one, the installed
// weights: the folder that `make install` and the package put them in, found from this
// program's own place as the launcher finds it (PREFIX/bin/orvane-dev reads
// PREFIX/share/orvane/eval, /usr/games/orvane-dev /usr/share/orvane/eval); the command
// then names the file it reads on standard error. With neither, "eval", whose load
// fails naming it, after a line that says where the installed weights were looked for.
std::string default_weights(const char* command);

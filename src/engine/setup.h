#pragma once
// A ready engine block: the precomputed chess tables and the late-move reduction table
// built, the weights in place and every option at its default. Every program and tool
// makes its block here, so none of them can miss a table.

#include <memory>
#include <string>

#include "engine/engine.h"

// A block on `weights`, which the caller keeps alive as long as the block. Null weights
// give a block for the rules alone, whose boards are never evaluated.
std::unique_ptr<Engine> make_engine(const Weights* weights);

// A block on the weights file at `path`, which it keeps; a file that does not load is
// fatal with its message.
std::unique_ptr<Engine> load_engine(const std::string& path);
// The same for the engine's own weights, the file `eval` in the working directory.
std::unique_ptr<Engine> load_engine();

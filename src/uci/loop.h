#pragma once
// The UCI command loop: the main thread's life after start-up. It takes one line at a
// time from the input queue and acts on its first word.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/tt.h"
#include "game/board.h"
#include "util/var.h"

// What the loop keeps between commands, created in member order when the loop starts.
struct UciState {
  explicit UciState(Engine& engine);

  Engine& engine;
  VarStore vars;
  Board position;          // where the next "go" searches
  std::unique_ptr<Tt> tt;  // survives from one search to the next; 2^tt_bits entries
  uint8_t threads = 1;     // the Threads option as last applied at "go"
  bool running = true;     // cleared by "quit"
};

// The words after the command word.
using Words = std::span<const std::string_view>;
using CommandHandler = void (*)(UciState& state, Words args);

struct Command {
  std::string_view name;
  CommandHandler run;
};

// Runs the loop until "quit" or the end of input.
void run_loop(Engine& engine);

// Handles one trimmed input line.
void handle_line(UciState& state, std::string_view line);

// At "isready", after the Hash option set tt_bits: a new, cleared table when the size
// changed. When the memory cannot be had, or the new table with 64 MiB to spare would not
// fit in the memory the process can still take into use (util/memory.h), the table in
// force stays and tt_bits with it.
void resize_table(UciState& state);

// At "go", after its words are read: Threads into state.threads, then UCI_Chess960 into
// the engine's standard_castling. A value that does not read leaves the setting in force.
void apply_go_options(UciState& state);

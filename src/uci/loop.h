#pragma once
// The UCI command loop: the main thread's life after start-up. It takes one line at a
// time from the input queue and acts on its first word.

#include <cstdint>
#include <span>
#include <string_view>

#include <memory>

#include "engine/tt.h"
#include "game/board.h"
#include "util/var.h"

struct Engine;

// What the loop keeps between commands.
struct UciState {
  explicit UciState(Engine& engine);

  Engine& engine;
  VarStore vars;
  Board position;           // where the next "go" searches
  std::unique_ptr<Tt> tt;   // survives from one search to the next
  uint8_t threads = 1;   // the Threads option as last applied at "go"
  bool running = true;   // cleared by "quit"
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

// At "go", after its words are read: Threads into state.threads, then UCI_Chess960 into
// the engine's standard_castling. A value that does not read leaves the setting in force.
void apply_go_options(UciState& state);

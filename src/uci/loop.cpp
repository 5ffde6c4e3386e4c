#include "uci/loop.h"

#include <string>
#include <vector>

#include "engine/engine.h"
#include "uci/go.h"
#include "uci/options.h"
#include "uci/position.h"
#include "util/fatal.h"
#include "util/io.h"
#include "util/memory.h"

namespace {

constexpr std::string_view ENGINE_NAME = "Orvane 3.0.1";
constexpr std::string_view ENGINE_AUTHOR = "Kelmarsh";

void uci(UciState&, Words) {
  reply(std::string("id name ") + std::string(ENGINE_NAME));
  reply(std::string("id author ") + std::string(ENGINE_AUTHOR));
  for (const OptionInfo& option : OPTIONS) reply(option_line(option));
  reply("uciok");
}

void isready(UciState& state, Words) {
  apply_isready_options(state.vars, state.engine, [&state] { resize_table(state); });
  reply("readyok");
}

void ucinewgame(UciState& state, Words) {
  state.tt->clear();
  state.position = parse_fen(START_FEN, state.engine);
}

void position(UciState& state, Words args) { position_command(args, state.position, state.engine); }

void go(UciState& state, Words args) {
  SearchLimits limits = parse_go(args, state.position.side_to_move);
  apply_go_options(state);
  limits.threads = state.threads;
  run_go(limits, state.position, *state.tt, state.engine);
}

void setoption(UciState& state, Words args) {
  SetOption parsed = parse_setoption(args);
  for (std::string_view word : parsed.unknown_words)
    complain(std::string("unknown argument: ") + std::string(word));
  if (parsed.name.empty())
    complain("missing name");
  else
    state.vars.set(parsed.name, parsed.value);
}

// A search never runs while the loop reads a command: the line that ended it is read here
// afterwards and ignored.
void ignore(UciState&, Words) {}

void quit(UciState& state, Words) { state.running = false; }

constexpr Command COMMANDS[] = {
    {"uci", uci},
    {"isready", isready},
    {"ucinewgame", ucinewgame},
    {"position", position},
    {"go", go},
    {"setoption", setoption},
    {"stop", ignore},
    {"ponderhit", ignore},
    {"quit", quit},
};

// What the search threads and the rest of the process may still need beside the table.
constexpr uint64_t MEMORY_RESERVE_BYTES = uint64_t{64} << 20;

uint64_t table_bytes(uint8_t bits) { return uint64_t{16} << bits; }

std::unique_ptr<Tt> first_table(uint8_t bits) {
  std::unique_ptr<Tt> table = Tt::create(bits);
  if (!table) fatal("out of memory for the transposition table");
  table->clear();
  return table;
}

}  // namespace

UciState::UciState(Engine& engine)
    : engine(engine), position(parse_fen(START_FEN, engine)), tt(first_table(engine.tt_bits)) {
  init_options(vars);
}

void resize_table(UciState& state) {
  if (state.engine.tt_bits == state.tt->bits()) return;
  // A table the system would map but could not hold ends the process when its pages are
  // touched, so it is measured against the memory the process can still have first,
  // leaving room for the search threads and the rest of the process.
  std::unique_ptr<Tt> table;
  if (fits_in_memory(memory_room(), table_bytes(state.engine.tt_bits) + MEMORY_RESERVE_BYTES,
                     table_bytes(state.tt->bits())))
    table = Tt::create(state.engine.tt_bits);
  if (!table) {
    complain("not enough memory for option 'Hash': '" + state.vars.get("Hash") + "'");
    state.engine.tt_bits = state.tt->bits();
    return;
  }
  // The old table goes before the new one's pages are touched, so that both never need
  // memory at once.
  state.tt = std::move(table);
  state.tt->clear();
}

void handle_line(UciState& state, std::string_view line) {
  std::vector<std::string_view> words = split_words(line);
  if (words.empty()) {
    complain("missing command");
    return;
  }
  Words args = Words(words).subspan(1);
  for (const Command& command : COMMANDS) {
    if (command.name == words[0]) {
      command.run(state, args);
      return;
    }
  }
  complain(std::string("unknown command: ") + std::string(words[0]));
}

void run_loop(Engine& engine) {
  UciState state(engine);
  while (state.running) {
    std::optional<std::string> line = engine.input.receive();
    if (!line) return;
    handle_line(state, *line);
  }
}

void apply_go_options(UciState& state) {
  if (auto threads = read_threads(state.vars)) state.threads = *threads;
  if (auto standard = read_standard_castling(state.vars)) state.engine.standard_castling = *standard;
}

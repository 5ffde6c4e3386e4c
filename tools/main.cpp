// orvane-dev: the developer tool (perft, the evaluation inspector, bench, weights files).

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(Args);
  const char* usage;
  const char* summary;
};

const Command COMMANDS[] = {
    {"init-eval", cmd_init_eval, INIT_EVAL_USAGE, "write the hand-set starting weights file to OUT"},
    {"perft", cmd_perft, PERFT_USAGE, "count leaf nodes; time and rate on standard error (FENs from standard input without FEN)"},
    {"divide", cmd_divide, DIVIDE_USAGE, "leaf counts per root move, then the total"},
    {"eval", cmd_eval, EVAL_USAGE, "static evaluation of FEN lines from standard input"},
    {"eval-bench", cmd_eval_bench, EVAL_BENCH_USAGE, "evaluations per second, cache off"},
    {"bench", cmd_bench, BENCH_USAGE, "search the bench positions; prints the node signature"},
    {"datagen", cmd_datagen, DATAGEN_USAGE, "self-play training data at a fixed node budget; statistics of a data file"},
    {"match", cmd_match, MATCH_USAGE, "paired-opening match of two configurations: Elo, SPRT, PGN"},
    {"openings", cmd_openings, OPENINGS_USAGE, "balanced opening positions after random plies"},
    {"tune", cmd_tune, TUNE_USAGE, "fit the weights to self-play records (docs/tuner.md)"},
    {"train", cmd_train, TRAIN_USAGE, "the training loop: data, tuning, gate match, promotion (docs/training.md)"},
};

int help() {
  std::printf("usage: orvane-dev COMMAND [ARGS]   (orvane-dev COMMAND --help: the command's usage)\n\ncommands:\n");
  for (const Command& c : COMMANDS) std::printf("  %-12s %s\n", c.name, c.summary);
  std::printf("  %-12s %s\n", "help", "this list");
  return 0;
}

// "--help" or "-h" anywhere among a command's words asks for its usage; the command
// itself then does nothing.
bool asks_for_help(Args args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

int usage_error(const std::string& usage) {
  std::fprintf(stderr, "usage: orvane-dev %s\n", usage.c_str());
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    help();
    return 2;
  }
  std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (name == "help" || name == "--help" || name == "-h") return help();
  for (const Command& c : COMMANDS) {
    if (name != c.name) continue;
    if (asks_for_help(args)) {
      std::printf("usage: orvane-dev %s\n", c.usage);
      return 0;
    }
    return c.run(args);
  }
  std::fprintf(stderr, "orvane-dev: unknown command '%s' (try 'orvane-dev help')\n", name.c_str());
  return 2;
}

// orvane-dev: the developer tool (perft, the evaluation inspector, bench, self-play,
// tuning and the training loop).

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// One row of the dispatch table. The name is compared whole with the first argument, so
// abbreviations do not match, and the value run returns becomes the exit status of the program.
struct Command {
  const char* name;
  int (*run)(Args);
  const char* summary;
};

const Command COMMANDS[] = {
    {"init-eval", cmd_init_eval, "write the hand-set starting weights file to OUT"},
    {"perft", cmd_perft, "count leaf nodes; time and rate on standard error (FENs from standard input without FEN)"},
    {"divide", cmd_divide, "leaf counts per root move, then the total"},
    {"eval", cmd_eval, "static evaluation of FEN lines from standard input"},
    {"eval-bench", cmd_eval_bench, "evaluations per second, cache off"},
    {"bench", cmd_bench, "search the bench positions; prints the node signature"},
    {"datagen", cmd_datagen, "self-play training data at a fixed node budget; statistics of a data file"},
    {"label", cmd_label, "score a data file's records again with an outside UCI engine (docs/training.md)"},
    {"match", cmd_match, "paired-opening match of two configurations: Elo, SPRT, PGN"},
    {"openings", cmd_openings, "balanced opening positions after random plies"},
    {"tune", cmd_tune, "fit the weights to self-play records (docs/tuner.md)"},
    {"spsa", cmd_spsa, "tune the term groups' weight and tempo by game pairs (SPSA, docs/tuner.md)"},
    {"train", cmd_train, "the training loop: data, tuning, gate match, promotion (docs/training.md)"},
    {"train-task", cmd_train_task, "one task of the training loop on a cluster node (run by the scheduler)"},
};

// Returns 0 for an explicit request for help; main drops that value and returns 2 when no command
// was given.
int help() {
  std::printf("usage: orvane-dev COMMAND [ARGS]   (orvane-dev COMMAND --help: the command's flags)\n\ncommands:\n");
  for (const Command& c : COMMANDS) std::printf("  %-12s %s\n", c.name, c.summary);
  std::printf("  %-12s %s\n", "help", "this list");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    help();
    return 2;
  }
  std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (name == "help" || name == "--help" || name == "-h") {
    if (args.empty() || args[0] == "help") return help();
    if (args.size() > 1) {
      std::fprintf(stderr, "orvane-dev: help takes one command's name (try 'orvane-dev help')\n");
      return 2;
    }
    // "help COMMAND" prints what "COMMAND --help" prints.
    name = args[0];
    args = {"--help"};
  }
  for (const Command& c : COMMANDS)
    if (name == c.name) return c.run(args);
  std::fprintf(stderr, "orvane-dev: unknown command '%s' (try 'orvane-dev help')\n", name.c_str());
  return 2;
}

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
    {"init-eval", cmd_init_eval, "init-eval OUT", "write the hand-set starting weights file to OUT"},
    {"perft", cmd_perft, "perft DEPTH [FEN]", "count leaf nodes; time and rate on standard error (FENs from standard input without FEN)"},
    {"divide", cmd_divide, "divide DEPTH FEN", "leaf counts per root move, then the total"},
    {"eval", cmd_eval, "eval [--weights FILE] [--trace]", "static evaluation of FEN lines from standard input"},
    {"eval-bench", cmd_eval_bench, "eval-bench [--weights FILE] [SECONDS]", "evaluations per second, cache off"},
    {"bench", cmd_bench, "bench [DEPTH]", "search the bench positions; prints the node signature"},
    {"datagen", cmd_datagen, "datagen --out FILE --games N [...] | --stats FILE", "self-play training data at a fixed node budget; statistics of a data file"},
    {"match", cmd_match, "match --a W[,opt=v] --b W[,...] LIMIT --games N ...", "paired-opening match of two configurations: Elo, SPRT, PGN"},
    {"openings", cmd_openings, "openings --out FILE --count C --plies N --seed S ...", "balanced opening positions after random plies"},
    {"tune", cmd_tune, "tune --data FILE... --out FILE [OPTIONS]", "fit the weights to self-play records (docs/tuner.md)"},
    {"train", cmd_train, "train --dir DIR [OPTIONS] | --dir DIR --status", "the training loop: data, tuning, gate match, promotion (docs/training.md)"},
};

int help() {
  std::printf("usage: orvane-dev COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : COMMANDS) std::printf("  %-40s %s\n", c.usage, c.summary);
  std::printf("  %-40s %s\n", "help", "this list");
  return 0;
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
  for (const Command& c : COMMANDS)
    if (name == c.name) return c.run(args);
  std::fprintf(stderr, "orvane-dev: unknown command '%s' (try 'orvane-dev help')\n", name.c_str());
  return 2;
}

#pragma once
// The subcommands of orvane-dev, one file each. Each takes the words after its name and
// returns the process's exit status.

#include <span>
#include <string>

using Args = std::span<const std::string>;

int cmd_init_eval(Args args);
int cmd_perft(Args args);
int cmd_divide(Args args);
int cmd_eval(Args args);
int cmd_eval_bench(Args args);
int cmd_bench(Args args);
int cmd_datagen(Args args);
int cmd_match(Args args);
int cmd_openings(Args args);
int cmd_tune(Args args);
int cmd_train(Args args);

// Each command's usage, printed by "COMMAND --help" and on a usage error.
extern const char INIT_EVAL_USAGE[];
extern const char PERFT_USAGE[];
extern const char DIVIDE_USAGE[];
extern const char EVAL_USAGE[];
extern const char EVAL_BENCH_USAGE[];
extern const char BENCH_USAGE[];
extern const char DATAGEN_USAGE[];
extern const char MATCH_USAGE[];
extern const char OPENINGS_USAGE[];
extern const char TUNE_USAGE[];
extern const char TRAIN_USAGE[];

// Prints "usage: orvane-dev " followed by the usage text on standard error; returns 2.
int usage_error(const std::string& usage);

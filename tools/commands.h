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

// Prints "usage: orvane-dev " followed by the usage text on standard error; returns 2.
int usage_error(const std::string& usage);

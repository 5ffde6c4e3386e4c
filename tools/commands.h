#pragma once
// The subcommands of orvane-dev, one file each. Each takes the words after its name,
// reads them with its own command line (command_line.h), and returns the process's exit
// status: 0 done, 1 failed, 2 bad arguments, 128 + N stopped by signal N.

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
int cmd_label(Args args);
int cmd_match(Args args);
int cmd_openings(Args args);
int cmd_tune(Args args);
int cmd_spsa(Args args);
int cmd_train(Args args);
int cmd_train_task(Args args);

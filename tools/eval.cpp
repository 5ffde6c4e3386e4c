#include <cstdio>
#include "commands.h"
int cmd_eval(Args) { std::fprintf(stderr, "eval: not built yet\n"); return 1; }
int cmd_eval_bench(Args) { std::fprintf(stderr, "eval-bench: not built yet\n"); return 1; }

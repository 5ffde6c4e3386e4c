#include <cstdio>
#include "commands.h"
int cmd_init_eval(Args) { std::fprintf(stderr, "init-eval: not built yet\n"); return 1; }

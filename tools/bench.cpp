#include <cstdio>
#include "commands.h"
int cmd_bench(Args) { std::fprintf(stderr, "bench: not built yet\n"); return 1; }

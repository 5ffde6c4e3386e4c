#include <cstdio>
#include "commands.h"
int cmd_perft(Args) { std::fprintf(stderr, "perft: not built yet\n"); return 1; }
int cmd_divide(Args) { std::fprintf(stderr, "divide: not built yet\n"); return 1; }

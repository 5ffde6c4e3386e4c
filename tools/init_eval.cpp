// init-eval OUT: writes the hand-set starting weights in the engine's file format.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "engine/eval/eval.h"
#include "engine/eval/initial.h"

const char INIT_EVAL_USAGE[] = "init-eval OUT";

int cmd_init_eval(Args args) {
  if (args.size() != 1) return usage_error(INIT_EVAL_USAGE);
  const std::string& out = args[0];
  errno = 0;
  if (!write_weights_file(out, *initial_weights())) {
    std::fprintf(stderr, "init-eval: can't write '%s': %s\n", out.c_str(),
                 errno ? std::strerror(errno) : "short write");
    return 1;
  }
  std::printf("wrote %zu bytes of starting weights to %s\n", WEIGHTS_FILE_BYTES, out.c_str());
  return 0;
}

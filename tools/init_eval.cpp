// init-eval OUT: writes the hand-set starting weights in the engine's file format.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "commands.h"
#include "engine/eval/eval.h"
#include "engine/eval/initial.h"
#include "outputs.h"

int cmd_init_eval(Args args) {
  CommandLine line("init-eval", "init-eval OUT");
  std::string out;
  text_flag(line.app, "OUT", out, "FILE", "the weights file to write")->required();
  if (auto status = line.read(args)) return *status;
  if (!outputs_ready("init-eval", {out})) return 1;
  errno = 0;
  if (!write_weights_file(out, *initial_weights())) {
    std::fprintf(stderr, "init-eval: can't write '%s': %s\n", out.c_str(),
                 errno ? std::strerror(errno) : "short write");
    return 1;
  }
  std::printf("wrote %zu bytes of starting weights to %s\n", WEIGHTS_FILE_BYTES, out.c_str());
  return 0;
}

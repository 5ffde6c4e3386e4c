// Start-up: the tables, the weights, the engine block, the reader thread, then the
// command loop until "quit" or the end of input.

#include <cstdlib>

#include "engine/setup.h"
#include "uci/loop.h"
#include "util/console.h"
#include "util/io.h"
#include "util/thread.h"

int main() {
  // A reader that closes its end of our output must make the next write fail with an
  // error message, not end the process silently.
  prepare_console();

  // Never released: the detached reader thread uses the queue until the process ends.
  Engine* engine = load_engine().release();

  InputQueue& input = engine->input;
  spawn_thread([&input] { read_input_lines(STANDARD_INPUT, input); }).detach();

  run_loop(*engine);
  // End at once, as a fatal error does: the reader thread may still be blocked in a read,
  // and the engine block it uses is never released, so there is nothing to tear down.
  std::_Exit(0);
}

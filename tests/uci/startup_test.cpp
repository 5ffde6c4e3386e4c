// Start-up and fatal errors of the real engine binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "uci/pipe.h"

namespace {

using namespace pipe_run;

// Runs the engine with malformed input, a closed output pipe and weights files of various lengths,
// and checks that fatal errors end in a message and a nonzero exit code, not a signal. The first
// two tests start from a directory with usable weights. The length test starts from an empty one
// and writes the file itself, so only the weights differ between its cases.
TEST(Startup, InvalidUtf8IsFatal) {
  EngineDir dir;
  const std::string inputs[] = {"\xFF\n", "isready\nis\xC3(ready\nisready\n", "\xED\xA0\x80"};
  for (const std::string& input : inputs) {
    RunResult result = run_engine(dir.path, input);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(result.err.starts_with("I/O error: ")) << result.err;
    EXPECT_EQ(result.err.find("UCI:"), std::string::npos) << "the bad line reached the loop";
    // One "readyok" may precede the bad line; two would mean the line after it was answered.
    EXPECT_EQ(result.out.find("readyok\nreadyok"), std::string::npos);
  }
}

TEST(Startup, ClosedOutputIsAWriteError) {
  EngineDir dir;
  Process engine({ORVANE_BINARY}, dir.path);
  // Closed before "uci" is sent, so the reply is sure to find no reader.
  engine.close_output();
  engine.send("uci");
  RunResult result = engine.finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_TRUE(result.err.starts_with("I/O error: ")) << result.err;
}

struct WeightsCase {
  const char* name;
  std::optional<std::size_t> bytes;  // none: no file at all
  const char* err_prefix;             // empty: the engine runs
};

// Values take four bytes: one to three spare bytes are tolerated, a whole extra value is fatal.
const WeightsCase WEIGHTS_CASES[] = {
    {"no file", std::nullopt, "can't find file 'eval': No such file or directory\n"},
    {"empty", 0, "read error\n"},
    {"one value short", WEIGHTS_BYTES - 4, "read error\n"},
    {"exact", WEIGHTS_BYTES, ""},
    {"one byte more", WEIGHTS_BYTES + 1, ""},
    {"two bytes more", WEIGHTS_BYTES + 2, ""},
    {"three bytes more", WEIGHTS_BYTES + 3, ""},
    {"one value more", WEIGHTS_BYTES + 4, "assertion failed: "},
};

TEST(Startup, WeightsFileLength) {
  for (const WeightsCase& c : WEIGHTS_CASES) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Zeros will do, since only the length is tested.
    if (c.bytes) write_file(dir.path / "eval", std::string(*c.bytes, '\0'));
    RunResult result = run_engine(dir.path, "isready\n");
    std::string prefix = c.err_prefix;
    if (prefix.empty()) {
      EXPECT_EQ(result.out, "readyok\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with(prefix)) << result.err;
      // A fatal error prints exactly one line.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_NE(result.exit_code, 0);
      EXPECT_EQ(result.signal, 0);
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <thread>

#include "engine/eval/initial.h"
#include "play/openings.h"
#include "uci/pipe.h"

namespace {

// Every line is checked when the file is read: the first bad one is named by its line.
TEST(Openings, ReadChecksEveryLine) {
  struct Case {
    const char* text;
    std::size_t positions;  // when the file is taken
    const char* error;      // otherwise, the end of the message after the file name
  } cases[] = {
      {"# named\n\n4k3/8/8/8/8/8/8/4K3 w - - c0 \"KvK\";\nrnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n",
       2, nullptr},
      {"not a fen\n", 0, ":1: not a position: not a fen"},
      {"4k3/8/8/8/8/8/8/4K3 w - -\n\n# fine so far\n4k3/8/8/8/8/8/8/4K3 x - -\n4k3/8/8/8/8/8/8/4K3 w - -\n", 0,
       ":4: not a position: 4k3/8/8/8/8/8/8/4K3 x - -"},
      {"4k3/8/8/8/8/8/8/4Q1K1 w - -\n4k3/8/8/8/8/8/8/4Q1K1 b - -\n", 0, ":1: not a position"},  // Black in check, White to move
      {"# only a comment\n\n", 0, ": no positions"},
  };
  pipe_run::TempDir dir;
  const std::string path = (dir.path / "openings.epd").string();
  for (const Case& c : cases) {
    pipe_run::write_file(path, c.text);
    std::string error;
    auto lines = read_openings(path, error);
    if (c.error == nullptr) {
      ASSERT_TRUE(lines) << error;
      EXPECT_EQ(lines->size(), c.positions);
      EXPECT_EQ(lines->front(), "4k3/8/8/8/8/8/8/4K3 w - -");
    } else {
      EXPECT_FALSE(lines) << c.text;
      EXPECT_EQ(error.rfind(path + c.error, 0), 0u) << error;
    }
  }
}

// A stop between draws ends the search for positions with the ones found so far.
TEST(Openings, StopKeepsWhatWasFound) {
  auto weights = initial_weights();
  OpeningsConfig config;
  config.count = 1000;
  config.plies = 4;
  config.nodes = 200;
  std::atomic<bool> stop{false};
  uint32_t reported = 0;
  auto stop_at_two = [&](const OpeningsProgress& p) {
    reported = p.found;
    if (p.found == 2) stop = true;
  };
  OpeningsResult r = generate_openings(config, *weights, 100000, stop, stop_at_two);
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(reported, 2u);
  // Never stopped: as many as asked, the first two the same.
  stop = false;
  config.count = 3;
  OpeningsResult full = generate_openings(config, *weights, 100000, stop, [](const OpeningsProgress&) {});
  EXPECT_FALSE(full.interrupted);
  ASSERT_EQ(full.lines.size(), 3u);
  EXPECT_EQ(std::vector(full.lines.begin(), full.lines.begin() + 2), r.lines);
}

}  // namespace

// The real tool stopped by SIGINT writes the whole lines it found, says so and exits with
// 128 + the signal's number.
TEST(Openings, InterruptedToolWritesWholeLines) {
  pipe_run::EngineDir dir;
  const std::string out = (dir.path / "openings.epd").string();
  pipe_run::Process tool({ORVANE_DEV_BINARY, "openings", "--out", out, "--count", "100000", "--plies", "4", "--seed", "3"},
                         dir.path);
  // The first progress line comes once the signal handlers are in place.
  for (int i = 0; i < 2000 && tool.errors().find("positions") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(tool.errors().find("positions"), std::string::npos);
  kill(tool.pid(), SIGINT);
  pipe_run::RunResult r = tool.finish();
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
  EXPECT_NE(r.err.find("openings: stopped by SIGINT: "), std::string::npos) << r.err;
  std::string error;
  auto lines = read_openings(out, error);
  if (lines) {
    EXPECT_NE(r.out.find(std::to_string(lines->size()) + " positions written"), std::string::npos) << r.out;
  } else {
    EXPECT_NE(error.find("no positions"), std::string::npos) << error;  // stopped before the first one
  }
}

// The command loop through the real engine binary.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "uci/pipe.h"

namespace {

using namespace pipe_run;

const std::string UCI_REPLY =
    "id name Orvane 3.0.1\n"
    "id author Kelmarsh\n"
    "option name Hash type spin default 64 min 16 max 32768\n"
    "option name Threads type spin default 1 min 1 max 64\n"
    "option name Move Overhead type spin default 100 min 0 max 10000\n"
    "option name Draw Score type spin default 0 min -100 max 100\n"
    "option name UCI_Chess960 type check default false\n"
    "uciok\n";

struct Transcript {
  const char* name;
  std::string input;
  std::string out;
  std::string err;
};

const Transcript TRANSCRIPTS[] = {
    {"uci", "uci\n", UCI_REPLY, ""},
    {"uci with extra words", "uci  foo\tbar\n", UCI_REPLY, ""},
    {"isready", "isready\nisready\n", "readyok\nreadyok\n", ""},
    {"empty and blank lines", "\n \t\r\n\xC2\xA0\n", "", "UCI: missing command\nUCI: missing command\nUCI: missing command\n"},
    {"unknown commands", "debug on\nUCI\nQuit\nisready\n", "readyok\n",
     "UCI: unknown command: debug\nUCI: unknown command: UCI\nUCI: unknown command: Quit\n"},
    {"stop and ponderhit without a search", "stop\nponderhit now\n", "", ""},
    {"ucinewgame and position write nothing", "ucinewgame\nposition startpos moves e2e4\nisready\n", "readyok\n", ""},
    {"quit as the first line", "quit\nuci\nisready\n", "", ""},
    {"lines after quit are unread", "isready\nquit\nisready\n", "readyok\n", ""},
    {"end of input without quit", "uci\nisready", UCI_REPLY + "readyok\n", ""},
    {"no input at all", "", "", ""},
    {"CRLF and Unicode spaces around a command", "\xE3\x80\x80isready\xE2\x80\xA8\r\n", "readyok\n", ""},
    {"setoption complaints", "setoption value 5\nsetoption foo name Foo Bar value x y\nsetoption\nisready\n",
     "readyok\n", "UCI: missing name\nUCI: unknown argument: foo\nUCI: missing name\n"},
    {"bad option values at isready", "setoption name Hash value abc\nsetoption name Move Overhead value\n"
     "setoption name Draw Score value 40000\nsetoption name Threads value x\nisready\n", "readyok\n",
     "UCI: invalid value for option 'Hash': 'abc'\nUCI: invalid value for option 'Move Overhead': ''\n"
     "UCI: invalid value for option 'Draw Score': '40000'\n"},
    {"good option values at isready", "setoption name Hash value 128\nsetoption name hash value x\n"
     "setoption name Draw Score value -50\nsetoption name Move Overhead value 0\nisready\n", "readyok\n", ""},
};

TEST(UciLoop, Transcripts) {
  EngineDir dir;
  for (const Transcript& t : TRANSCRIPTS) {
    SCOPED_TRACE(t.name);
    RunResult result = run_engine(dir.path, t.input);
    EXPECT_EQ(result.out, t.out);
    EXPECT_EQ(result.err, t.err);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(UciLoop, LinesQueuedAtTheEndAreAllAnswered) {
  EngineDir dir;
  std::string input, expected;
  for (int i = 0; i < 2000; ++i) input += "isready\n", expected += "readyok\n";
  RunResult result = run_engine(dir.path, input);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(UciLoop, AnswersLineByLine) {
  EngineDir dir;
  Process engine({ORVANE_BINARY}, dir.path);
  engine.send("uci");
  EXPECT_EQ(engine.read_until("uciok").size(), 8u);
  engine.send("isready");
  EXPECT_EQ(engine.read_line(), "readyok");
  engine.send("quit");
  RunResult result = engine.finish();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exit_code, 0);
}

// An address-space limit is set through the shell (ulimit -v) or by prlimit on the
// running engine; the sanitizers' runtimes reserve terabytes of address space at start
// and cannot live under such a limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "address-space limits and sanitizers do not mix"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// A table that cannot be had leaves the current one in force, and the Hash step comes
// before Move Overhead and Draw Score at "isready".
TEST(UciLoop, HashWithoutMemoryKeepsTheTable) {
  SKIP_UNDER_SANITIZERS();
  EngineDir dir;
  std::string limited = std::string("ulimit -v 4000000 && exec ") + ORVANE_BINARY;
  RunResult result = run({"/bin/sh", "-c", limited}, dir.path,
                         "setoption name Hash value 8192\nsetoption name Move Overhead value x\n"
                         "isready\ngo depth 3\nisready\n");
  EXPECT_EQ(result.err,
            "UCI: not enough memory for option 'Hash': '8192'\n"
            "UCI: invalid value for option 'Move Overhead': 'x'\n"
            "UCI: not enough memory for option 'Hash': '8192'\n"
            "UCI: invalid value for option 'Move Overhead': 'x'\n");
  EXPECT_NE(result.out.find("bestmove "), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

// The engine's mapped size, from the system's view of the process.
uint64_t mapped_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A table the address-space limit would let the system map is still refused when less
// than the reserve would be left beside it; with the reserve free it is taken. The limit
// is set on the running engine, above what it has mapped by then.
TEST(UciLoop, HashLeavesRoomForTheRestOfTheProcess) {
  SKIP_UNDER_SANITIZERS();
  constexpr uint64_t MIB = uint64_t{1} << 20;
  struct Case {
    uint64_t headroom;  // above the mapped size, for a 512 MiB table and its alignment slack
    bool taken;
  };
  for (Case c : {Case{514 * MIB + 32 * MIB, false}, Case{514 * MIB + 96 * MIB, true}}) {
    SCOPED_TRACE(c.headroom / MIB);
    EngineDir dir;
    Process engine({ORVANE_BINARY}, dir.path);
    engine.send("isready");
    ASSERT_EQ(engine.read_line(), "readyok");
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = mapped_bytes(engine.pid()) + c.headroom;
    ASSERT_EQ(prlimit(engine.pid(), RLIMIT_AS, &limit, nullptr), 0);
    engine.send("setoption name Hash value 512");
    engine.send("isready");
    engine.send("setoption name Threads value 2");
    engine.send("go depth 4");
    RunResult result = engine.finish();
    EXPECT_EQ(result.err, c.taken ? "" : "UCI: not enough memory for option 'Hash': '512'\n");
    EXPECT_NE(result.out.find("bestmove "), std::string::npos);
    EXPECT_EQ(result.exit_code, 0);
  }
}

}  // namespace

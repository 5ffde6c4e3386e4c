// Searches through the real engine binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "game/legal.h"
#include "game/rule.h"
#include "test_engine.h"
#include "uci/pipe.h"

namespace {

using namespace pipe_run;
using namespace std::chrono_literals;

// Feeds UCI commands to the engine binary and checks the text it prints: depth reports, the single
// closing answer, finished games, interruptions, thread counts, bad arguments and a whole game.
// Scripted cases pass all input at once through engine(), split the captured output with lines_of
// and inspect lines by prefix. Cases that depend on timing hold a Process open and alternate send
// with read_until, because a search must be seen running before the next command goes out.
// read_until consumes what it returns, so finish reports only the unread rest.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t feed = text.find('\n', at);
    // Text after the last line feed still counts as a line: "a\nb" gives "a" and "b", and at ends
    // at 4, past the size of 3. "a\n" gives just "a".
    if (feed == std::string::npos) feed = text.size();
    lines.push_back(text.substr(at, feed - at));
    at = feed + 1;
  }
  return lines;
}

int count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The value after a word of an "info" line, or -1.
int info_value(const std::string& line, const std::string& word) {
  // The surrounding spaces stop a match inside a longer word.
  std::size_t at = line.find(" " + word + " ");
  if (at == std::string::npos) return -1;
  // In "info depth 5 nodes" the match is at 4, so parsing starts at 4 + 5 + 2 = 11, on the digit,
  // and stoi stops at the next space.
  return std::stoi(line.substr(at + word.size() + 2));
}

// Each call has its own directory and process, so no option or table carries over. The inputs hold
// no "quit": a search must finish by itself after the input closes.
RunResult engine(const std::string& input) {
  EngineDir dir;
  return run_engine(dir.path, input, 60s);
}

}  // namespace

TEST(Go, DepthReportsInOrderAndOneBestMove) {
  RunResult r = engine("position startpos moves e2e4\ngo depth 5\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(count_prefix(lines, "bestmove "), 1);
  EXPECT_TRUE(lines.back().starts_with("bestmove "));
  int last_depth = 0;
  // Leaves out the last two lines, the closing "info" and "bestmove". Adding 2 to i, rather than
  // subtracting from the unsigned size, avoids wrapping on short output.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].starts_with("info depth ")) << lines[i];
    int depth = info_value(lines[i], "depth");
    // A depth may be reported more than once but must not go back.
    EXPECT_GE(depth, last_depth);
    last_depth = depth;
    EXPECT_NE(lines[i].find(" pv "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(last_depth, 5);
  const std::string& closing = lines[lines.size() - 2];
  EXPECT_TRUE(closing.starts_with("info depth 5")) << closing;
  // The closing line repeats the final depth without a score, which sets it apart from the reports
  // above.
  EXPECT_EQ(closing.find(" score "), std::string::npos);
}

TEST(Go, EndsOfTheGame) {
  struct Case {
    const char* name;
    const char* input;
    const char* expect_in_info;  // nullptr: no "info" line at all
    const char* bestmove;
  };
  // With a clock, a lone legal move is answered without any "info" line. In the en-passant case
  // the capture on e3 exists but does not answer the check from g7. In "mated in one" every Black
  // move allows b1b8 mate, so no particular move is expected.
  const Case cases[] = {
      {"single legal move", "position fen 7k/8/6K1/8/8/8/8/1R6 b - -\ngo wtime 1000 btime 1000\n", nullptr, "bestmove h8g8"},
      {"checkmate", "position fen 7k/6Q1/6K1/8/8/8/8/8 b - -\ngo depth 3\n", "info depth ", "bestmove 0000"},
      {"stalemate", "position fen 7k/5Q2/6K1/8/8/8/8/8 b - -\ngo depth 3\n", "info depth ", "bestmove 0000"},
      {"checkmate beside an en-passant square", "position fen 7k/5PP1/6K1/8/3pP3/8/8/8 b - e3\ngo depth 3\n",
       "info depth ", "bestmove 0000"},
      {"mate in one", "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - -\ngo depth 4\n", " score mate +1 ", "bestmove a1a8"},
      {"mated in one", "position fen 7k/p7/6K1/8/8/8/8/1R6 b - -\ngo depth 4\n", " score mate -1 ", "bestmove "},
  };
  for (const Case& c : cases) {
    RunResult r = engine(c.input);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_TRUE(lines.back().starts_with(c.bestmove)) << c.name << ": " << lines.back();
    EXPECT_EQ(count_prefix(lines, "bestmove"), 1) << c.name;
    if (c.expect_in_info)
      EXPECT_NE(r.out.find(c.expect_in_info), std::string::npos) << c.name << ":\n" << r.out;
    else
      EXPECT_EQ(count_prefix(lines, "info"), 0) << c.name;
  }
}

// The same position as the first case above, but "infinite" forbids the instant answer: the engine
// must search until "stop".
TEST(Go, SingleLegalMoveSearchedWhenInfinite) {
  EngineDir dir;
  Process p({ORVANE_BINARY}, dir.path);
  p.send("position fen 7k/8/6K1/8/8/8/8/1R6 b - -");
  p.send("go infinite");
  std::vector<std::string> first = p.read_until("info depth 3");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first.back().starts_with("info depth 3"));
  p.send("stop");
  std::vector<std::string> rest = p.read_until("bestmove");
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "bestmove h8g8");
}

TEST(Go, CommandsDuringASearch) {
  EngineDir dir;
  Process p({ORVANE_BINARY}, dir.path);
  p.send("go infinite");
  // A depth report proves the search is under way, so "isready" really arrives during it.
  p.read_until("info depth 2");
  p.send("isready");
  EXPECT_EQ(p.read_until("readyok").back(), "readyok");
  p.send("stop");
  EXPECT_TRUE(p.read_until("bestmove").back().starts_with("bestmove "));
  // A new "go" ends the running search, which answers, then runs itself.
  p.send("go infinite");
  p.read_until("info depth 2");
  p.send("go depth 2");
  // This answer belongs to the interrupted infinite search; the next read takes that of "go depth
  // 2".
  std::vector<std::string> lines = p.read_until("bestmove");
  EXPECT_TRUE(lines.back().starts_with("bestmove "));
  lines = p.read_until("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("bestmove "));
  p.send("go infinite");
  p.read_until("info depth 2");
  p.send("quit");
  RunResult r = p.finish(20s);
  EXPECT_EQ(r.exit_code, 0);
  // Earlier answers were already read, so the one left is from the search that "quit" ended.
  EXPECT_EQ(count_prefix(lines_of(r.out), "bestmove "), 1);
}

TEST(Go, ThreadCounts) {
  RunResult four = engine("setoption name Threads value 4\ngo depth 6\n");
  std::vector<std::string> lines = lines_of(four.out);
  EXPECT_TRUE(lines.back().starts_with("bestmove ")) << four.out;
  EXPECT_EQ(count_prefix(lines, "bestmove"), 1);

  // No threads means no search: just the closing line with zero nodes and the null move.
  RunResult none = engine("setoption name Threads value 0\ngo depth 6\n");
  std::vector<std::string> idle = lines_of(none.out);
  ASSERT_EQ(idle.size(), 2u) << none.out;
  EXPECT_TRUE(idle[0].starts_with("info depth 0 nodes 0 time ")) << idle[0];
  EXPECT_EQ(idle[1], "bestmove 0000");
  // With a table entry for the root, Threads 0 answers the table's move.
  RunResult after = engine("go depth 4\nsetoption name Threads value 0\ngo depth 4\n");
  std::vector<std::string> both = lines_of(after.out);
  // The depth 4 search's own answer, which the second "go" must repeat from the table. Both run in
  // one process to share that table.
  auto first = std::find_if(both.begin(), both.end(), [](const std::string& l) { return l.starts_with("bestmove"); });
  ASSERT_NE(first, both.end());
  EXPECT_EQ(both.back(), *first);
  EXPECT_TRUE(both[both.size() - 2].starts_with("info depth 0 nodes 0 time ")) << both[both.size() - 2];
}

// A keyword without a value is itself named in the complaint, while a bad value is named instead
// of its keyword. Each faulty "go" still gets its "bestmove".
TEST(Go, ArgumentComplaints) {
  RunResult r = engine("go foo depth 2\ngo depth\ngo ponder depth 1\ngo depth x\n");
  EXPECT_EQ(r.err,
            "UCI: unknown argument: foo\nUCI: unknown argument: depth\n"
            "UCI: unknown argument: ponder\nUCI: unknown argument: x\n");
  EXPECT_EQ(count_prefix(lines_of(r.out), "bestmove "), 4);
}

// One game of the engine against itself with a short clock; every move is checked with
// the project's own rules.
TEST(Go, SelfPlayGame) {
  const Engine& rules = test_engine();
  EngineDir dir;
  Process p({ORVANE_BINARY}, dir.path);
  p.send("setoption name Move Overhead value 10");
  p.send("ucinewgame");
  p.send("isready");
  ASSERT_EQ(p.read_until("readyok").back(), "readyok");

  Board board = parse_fen(START_FEN, rules);
  std::string moves;
  std::map<uint64_t, int> seen;
  int clock[2] = {2000, 2000};
  const int increment = 20;
  for (int ply = 0; ply < 500; ++ply) {  // a safety bound; the rules end the game first
    std::vector<Move> legal = legal_moves(board);
    // Stops at mate, stalemate or 100 reversible plies, the fifty-move rule.
    if (legal.empty() || board.reversible_plies >= 100) break;
    // The third occurrence of a position ends the game.
    if (++seen[board.position_key()] >= 3) break;
    p.send("position startpos" + (moves.empty() ? std::string() : " moves" + moves));
    p.send("go wtime " + std::to_string(clock[White]) + " btime " + std::to_string(clock[Black]) +
           " winc " + std::to_string(increment) + " binc " + std::to_string(increment));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lines = p.read_until("bestmove", 30s);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().starts_with("bestmove ")) << lines.back();
    int used = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    Side mover = board.side_to_move;
    // A move of 65 ms from 2000 leaves 1935 + 20 = 1955. An overspent clock drops to 0 and goes on
    // with the increment alone.
    clock[mover] = std::max(clock[mover] - used, 0) + increment;
    std::string word = lines.back().substr(9);
    std::optional<Move> move = move_from_text(board, word);
    ASSERT_TRUE(move) << word;
    // Generated promotions carry no field; compare squares only.
    bool is_legal_move = std::any_of(legal.begin(), legal.end(), [&](Move m) { return (m & 0x0FFF) == (*move & 0x0FFF); });
    ASSERT_TRUE(is_legal_move) << "illegal move " << word << " at ply " << ply;
    // Plays the parsed move, not the generated one, because only the parsed one carries the
    // promotion piece.
    make_move(board, *move);
    moves += " " + word;
  }
  p.send("quit");
  EXPECT_EQ(p.finish(20s).exit_code, 0);
}

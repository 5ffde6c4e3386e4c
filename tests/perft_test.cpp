/*
 * Checks the legal move counter against known node counts, both by direct calls and through the
 * built command-line tool. The fixture file becomes one parameterised test per line, each parsing
 * its FEN and comparing perft at the given depth. The tool tests run shell commands and compare
 * the captured text, so they also pin the output format and the error messages.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "game/perft.h"
#include "game/rule.h"
#include "test_engine.h"

namespace {

struct PerftCase {
  int depth;
  uint64_t count;
  std::string fen;
};

// Short enough for a test name; a failure prints the FEN.
void PrintTo(const PerftCase& c, std::ostream* os) { *os << "depth " << c.depth << " count " << c.count; }

// tests/data/perft.txt: "DEPTH COUNT FEN" per line, '#' starts a comment line.
std::vector<PerftCase> read_fixture() {
  std::vector<PerftCase> cases;
  std::ifstream file(std::string(ORVANE_SOURCE_DIR) + "/tests/data/perft.txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first two spaces split the line, because the FEN after them has spaces of its own:
    // "3 8902 8/8/... w - -" gives depth 3, count 8902 and the rest as the FEN.
    std::size_t a = line.find(' '), b = line.find(' ', a + 1);
    cases.push_back({std::stoi(line.substr(0, a)), std::stoull(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return cases;
}

class PerftFixture : public ::testing::TestWithParam<PerftCase> {};

TEST_P(PerftFixture, MatchesTheReferenceCount) {
  const PerftCase& c = GetParam();
  Board b = parse_fen(c.fen, test_engine());
  ASSERT_TRUE(b.valid()) << c.fen;
  EXPECT_EQ(perft(b, c.depth), c.count) << c.fen;
}

INSTANTIATE_TEST_SUITE_P(Positions, PerftFixture, ::testing::ValuesIn(read_fixture()));

// A file that can't be opened yields an empty list and so no position tests; this check makes that
// a failure.
TEST(Perft, FixtureIsRead) { EXPECT_GT(read_fixture().size(), 100u); }

TEST(Perft, DivideSumsToPerftAndListsEachPromotion) {
  Board b = parse_fen("n1n5/PPPk4/8/8/8/8/4Kppp/5N1N w - -", test_engine());
  ASSERT_TRUE(b.valid());
  auto moves = divide(b, 3);
  uint64_t total = 0;
  int promotions = 0;
  for (auto [move, nodes] : moves) {
    total += nodes;
    std::string text = move_to_text(b, move);
    // A promotion's text has a fifth character for the piece, as in b7b8q; other moves have four.
    if (text.size() == 5) ++promotions;
  }
  EXPECT_EQ(total, perft(b, 3));
  EXPECT_EQ(promotions, 12);  // b7b8, b7xa8 and b7xc8, four pieces each
  EXPECT_EQ(perft(b, 0), 1u);
  EXPECT_EQ(divide(b, 1).size(), perft(b, 1));
}

// Runs a shell command and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(PerftTool, CountsFensFromStandardInputOnePerLine) {
  std::string out = run("printf '%s\\n%s\\n' 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1' "
                        "'8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -' | " ORVANE_DEV_BINARY " perft 3 2>/dev/null");
  EXPECT_EQ(out, "8902\n2812\n");
  // The FEN is unquoted here, so the shell passes its four fields as separate arguments.
  EXPECT_EQ(run(ORVANE_DEV_BINARY " perft 2 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 2>/dev/null"), "191\n");
}

TEST(PerftTool, DivideListsRootMovesThenTheTotal) {
  std::string out = run(ORVANE_DEV_BINARY " divide 2 '4k3/8/8/8/8/8/8/4K2R w K -' 2>/dev/null");
  EXPECT_NE(out.find("e1g1 "), std::string::npos) << out;
  // After the rook's check from h8 the king has three replies: d7, e7 and f7.
  EXPECT_NE(out.find("h1h8 3\n"), std::string::npos) << out;
  // Comparing from the last "total" to the end also proves that nothing follows it.
  EXPECT_EQ(out.substr(out.rfind("total")), "total " + std::to_string(perft(parse_fen("4k3/8/8/8/8/8/8/4K2R w K -", test_engine()), 2)) + "\n");
}

TEST(PerftTool, AFenThatDoesNotReadIsRefused) {
  EXPECT_EQ(run(ORVANE_DEV_BINARY " perft 2 nonsense 2>&1"), "perft: not a FEN: 1 field, not the 4 of placement, side "
                                                               "to move, castling and en passant: nonsense\n");
  EXPECT_EQ(run(ORVANE_DEV_BINARY " divide 2 '4k3/8/8/8/8/8/8/4K3 x - -' 2>&1"),
            "divide: not a FEN: side to move 'x' is not w or b: 4k3/8/8/8/8/8/8/4K3 x - -\n");
}

}  // namespace

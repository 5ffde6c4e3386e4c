/*
 * Drives the UCI position command and the line loop, then compares the resulting boards by
 * position key with boards built directly from a FEN and moves. The later tests feed whole lines
 * to a UciState made on the shared mutable engine, so settings they change there have to be put
 * back before they end, or other tests would run with them. Complaints are caught from stderr and
 * replies from stdout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/rule.h"
#include "test_engine.h"
#include "test_squares.h"
#include "uci/loop.h"
#include "uci/position.h"
#include "util/io.h"

namespace {

// Runs one "position" line and returns what it complained about.
std::string position_errors(Board& board, const std::string& line) {
  // The words are views into line, which therefore has to outlive the command.
  std::vector<std::string_view> words = split_words(line);
  testing::internal::CaptureStderr();
  position_command(words, board, test_engine());
  return testing::internal::GetCapturedStderr();
}

Board after(std::string_view fen, const std::vector<const char*>& moves) {
  Board b = parse_fen(fen, test_engine());
  // Each word must be played, so a typing slip in an expected line shows up here and not as a
  // puzzling key mismatch.
  for (const char* m : moves) EXPECT_EQ(play_move_word(b, m), MoveWordResult::Played) << m;
  return b;
}

}  // namespace

TEST(PositionCommand, ExamplesAndComplaints) {
  struct Case {
    std::string line;
    std::string errors;
    std::string fen;  // the position it must give
    std::vector<const char*> moves;
  };
  const std::string start(START_FEN);
  // A refused move is reported and skipped: after "xyz", e7e5 is still played. Moves are tried on
  // the position the whole line ends up with, so e2e4 given before a later FEN is judged on that
  // FEN and found illegal. A malformed FEN falls back to the start position, and its double space
  // comes out single in the message.
  const Case cases[] = {
      {"startpos moves e2e4 e7e5 g1f3", "", start, {"e2e4", "e7e5", "g1f3"}},
      {"startpos moves e2e4 e2e4", "UCI: illegal move: e2e4\n", start, {"e2e4"}},
      {"startpos moves e2e4 xyz e7e5", "UCI: malformed move: xyz\n", start, {"e2e4", "e7e5"}},
      {"fen no such  thing moves e2e4", "UCI: malformed position: no such thing\n", start, {"e2e4"}},
      {"foo startpos", "UCI: unknown 'position' argument: foo\n", start, {}},
      {"", "", start, {}},
      {"fen 4k3/4P3/8/8/8/8/8/4K3 w - - moves e7e8q", "UCI: illegal move: e7e8q\n", "4k3/4P3/8/8/8/8/8/4K3 w - -", {}},
      {"fen k7/4P3/8/8/8/8/8/4K3 w - - moves e7e8qzz", "", "k7/4P3/8/8/8/8/8/4K3 w - -", {"e7e8q"}},
      {"fen k7/4P3/8/8/8/8/8/4K3 w - - moves e7e8Q", "", "k7/4P3/8/8/8/8/8/4K3 w - -", {"e7e8q"}},
      {"fen k7/4P3/8/8/8/8/8/4K3 w - - moves e7e8x", "UCI: malformed move: e7e8x\n", "k7/4P3/8/8/8/8/8/4K3 w - -", {}},
      {"startpos moves e2e4 fen 8/8/8/8/8/8/8/K6k w - -", "UCI: illegal move: e2e4\n", "8/8/8/8/8/8/8/K6k w - -", {}},
  };
  for (const Case& c : cases) {
    // Begins from a position that no case expects, with Black to move, so a command that left the
    // board untouched would fail the key comparison, the empty one included.
    Board board = parse_fen("8/8/8/8/8/8/8/K6k b - -", test_engine());
    EXPECT_EQ(position_errors(board, c.line), c.errors) << c.line;
    Board expected = after(c.fen, c.moves);
    EXPECT_EQ(board.position_key(), expected.position_key()) << c.line;
  }
}

TEST(PositionCommand, HistoryKeepsTheReversibleWindow) {
  Board board;
  position_errors(board, "startpos moves g1f3 g8f6 f3g1 f6g8 e2e4 g8f6 g1f3");
  // The pawn move e2e4 resets the count, leaving g8f6 and g1f3. Of the seven keys the line
  // produced, the two inside that window remain.
  EXPECT_EQ(board.reversible_plies, 2);
  EXPECT_EQ(board.history.size(), 2u);
}

TEST(PositionCommand, CastlingNotationFollowsTheLastGo) {
  Engine& engine = mutable_test_engine();
  UciState state(engine);
  const std::string fen = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - moves ";
  // The position after White castles short, written out as a FEN so that the expected key does not
  // depend on how a castling word is read.
  const Board castled = after("r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1", {});
  testing::internal::CaptureStderr();
  // Each line restates the full FEN, so the steps do not build on each other; what carries over is
  // the castling setting.
  handle_line(state, fen + "e1g1");
  EXPECT_EQ(state.position.position_key(), castled.position_key());
  handle_line(state, fen + "e1h1");  // the internal form is read too
  EXPECT_EQ(state.position.position_key(), castled.position_key());
  handle_line(state, "setoption name UCI_Chess960 value true");
  handle_line(state, fen + "e1g1");  // not yet in force
  EXPECT_EQ(state.position.position_key(), castled.position_key());
  // The option set above is pending until this call, which is what a "go" would trigger.
  apply_go_options(state);
  EXPECT_FALSE(engine.standard_castling);
  handle_line(state, fen + "e1h1");
  EXPECT_EQ(state.position.position_key(), castled.position_key());
  handle_line(state, fen + "e1g1");  // now a king move two squares: illegal
  std::string errors = testing::internal::GetCapturedStderr();
  // Restored before the comparison. The capture spans the whole test, so a complaint about one of
  // the earlier words would show up in errors too.
  engine.standard_castling = true;
  EXPECT_EQ(errors, "UCI: illegal move: e1g1\n");
}

TEST(LoopTable, ResizeAtIsreadyAndNewGame) {
  Engine& engine = mutable_test_engine();
  UciState state(engine);
  const uint64_t key = 0x123456789ABCDEF0;
  state.tt->store(key, make_move_code(sq("e2"), sq("e4")), 20, NONE, 5, 3, false);
  // Kept to tell a table that stayed in place from one that was replaced.
  Tt* table = state.tt.get();
  testing::internal::CaptureStdout();
  handle_line(state, "setoption name Hash value 100");
  handle_line(state, "isready");
  EXPECT_EQ(state.tt.get(), table);  // 64 MiB either way: kept with its contents
  EXPECT_EQ(state.tt->probe(key).kind, TtProbe::HitWithMove);
  handle_line(state, "ucinewgame");
  EXPECT_EQ(state.tt->probe(key).kind, TtProbe::Miss);
  // Stored again because ucinewgame has just emptied the table; otherwise the miss after the
  // resize would prove nothing.
  state.tt->store(key, std::nullopt, 20, NONE, 5, 3, false);
  handle_line(state, "setoption name Hash value 128");
  handle_line(state, "isready");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "readyok\nreadyok\n");
  // Twice the 64 MiB of before takes one more bit, 23 after 22.
  EXPECT_EQ(state.tt->bits(), 23);
  EXPECT_EQ(state.tt->probe(key).kind, TtProbe::Miss);
  // The engine outlives this test, so its table size goes back to the 64 MiB value.
  engine.tt_bits = 22;
}

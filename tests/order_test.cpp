/*
 * Checks the order in which moves are handed to the search, and the history and killer updates.
 * Captures are ranked by victim, then attacker; quiet moves by the sum of three history entries.
 * Those entries sit in rows chosen by side and check state or by the key of an earlier move, so
 * the tests raise single entries and read from the resulting order which rows were used. The
 * generate_quiets tests run on a whole Searcher, whose ply and move_keys decide the continuation
 * rows and whose current lists receive the moves and scores.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/order.h"
#include "engine/search.h"
#include "test_engine.h"

namespace {

// A bad FEN is reported but does not end the test, because EXPECT_TRUE lets the function go on and
// return the board.
Board board_of(const std::string& fen) {
  Board b = parse_fen(fen, test_engine());
  EXPECT_TRUE(b.valid()) << fen;
  return b;
}

// The text must name two squares, since the parsed squares are used without a check. Castling is
// written as the king moving to its own rook's square, as in e1h1.
Move move_of(const char* text) {
  std::string t = text;
  return make_move_code(*square_from_text(t.substr(0, 2)), *square_from_text(t.substr(2, 2)));
}

std::vector<Move> moves_of(std::initializer_list<const char*> texts) {
  std::vector<Move> out;
  for (const char* t : texts) out.push_back(move_of(t));
  return out;
}

// A searcher on its own table, as a search thread would build it.
struct SearchFixture {
  // The order of these members matters: each is built from the one before it, and destruction in
  // reverse order removes the searcher while the objects it was built from still exist.
  std::unique_ptr<Tt> tt = Tt::create(12);
  std::unique_ptr<SearchShared> shared;
  std::unique_ptr<Searcher> searcher;

  explicit SearchFixture(const std::string& fen) {
    shared = std::make_unique<SearchShared>(board_of(fen), *tt, SearchLimits{});
    searcher = std::make_unique<Searcher>(*shared, 0);
  }
  // Returns a copy, so a result can still be compared after the next generate_quiets call.
  std::vector<Move> moves() const {
    auto list = searcher->moves.current();
    return {list.begin(), list.end()};
  }
};

// Among captures of the same piece the least valuable attacker comes first. En passant has an
// empty target square and must still count as a pawn taking a pawn, ahead of the knight and king
// captures.
TEST(CaptureOrder, VictimFirstThenAttackerStable) {
  // PxQ e4d5, NxQ f4d5, PxR a4b5, en passant g5f6, NxP f4g6 and f4h5, KxP e1e2.
  Board b = board_of("7k/8/6p1/1r1q1pPp/P3PN2/8/4p3/4K3 w - f6");
  // The two inputs hold the same moves but swap f4g6 and f4h5. Both are knight takes pawn, so they
  // tie and must keep their input order.
  const std::vector<Move> generated[] = {
      moves_of({"e1e2", "f4g6", "e4d5", "f4h5", "g5f6", "a4b5", "f4d5"}),
      moves_of({"f4h5", "f4d5", "e1e2", "a4b5", "f4g6", "g5f6", "e4d5"}),
  };
  const std::vector<Move> expected[] = {
      moves_of({"e4d5", "f4d5", "a4b5", "g5f6", "f4g6", "f4h5", "e1e2"}),
      moves_of({"e4d5", "f4d5", "a4b5", "g5f6", "f4h5", "f4g6", "e1e2"}),
  };
  for (int i = 0; i < 2; ++i) {
    std::vector<Move> list = generated[i];
    order_captures(b, list);
    EXPECT_EQ(list, expected[i]) << "input order " << i;
  }
}

TEST(CaptureOrderDeathTest, NonCaptureIsFatal) {
  Board b = board_of("k7/8/8/8/8/8/8/4K2R w H -");
  std::vector<Move> quiet = moves_of({"h1h5"});
  EXPECT_DEATH(order_captures(b, quiet), "assertion failed: ");
  // Here the target square is occupied, but by White's own rook, so an occupied target alone does
  // not make a capture.
  std::vector<Move> castling = moves_of({"e1h1"});
  EXPECT_DEATH(order_captures(b, castling), "assertion failed: ");
}

TEST(QuietOrder, SumOfThreeTablesHighestFirstStable) {
  Board b = board_of(std::string(START_FEN));
  auto h = std::make_unique<HistoryTables>();
  reset_history(*h);
  const uint16_t prev1 = 7, prev2 = 9;
  Move nf3 = move_of("g1f3"), d4 = move_of("d2d4"), e4 = move_of("e2e4");
  // Each table lifts a different move: the main table g1f3 by 100, the first continuation table
  // e2e4 by 50, the second d2d4 by 50. The last two tie, and e2e4 stays ahead because it came
  // first in the list.
  h->write_main_row(White, false)[history_index(b, nf3)] += 100;
  h->write_cont1_row(White, prev1)[history_index(b, e4)] += 50;
  h->write_cont2_row(White, prev2)[history_index(b, d4)] += 50;
  h->write_cont1_row(White, prev2)[history_index(b, move_of("a2a3"))] += 500;  // another row: no effect

  std::vector<Move> list = moves_of({"b1a3", "e2e4", "g1f3", "a2a3", "d2d4"});
  std::vector<uint16_t> scores(list.size(), 0);
  order_quiets(list, scores, b, h->main_row(White, false), h->cont1_row(White, prev1), h->cont2_row(White, prev2));
  EXPECT_EQ(list, moves_of({"g1f3", "e2e4", "d2d4", "b1a3", "a2a3"}));
  // An untouched move still scores the neutral value once for each of the three tables.
  const uint16_t neutral = 3 * HISTORY_NEUTRAL;
  EXPECT_EQ(scores, (std::vector<uint16_t>{uint16_t(neutral + 100), uint16_t(neutral + 50), uint16_t(neutral + 50),
                                           neutral, neutral}));

  // One score slot too few must stop the program, not write past the end.
  std::vector<uint16_t> short_scores(list.size() - 1);
  EXPECT_DEATH(order_quiets(list, short_scores, b, h->main_row(White, false), h->cont1_row(White, 0),
                            h->cont2_row(White, 0)),
               "assertion failed: scores.len\\(\\) == moves.len\\(\\)");
}

// Only the part of the list up to the found move shifts, each entry one place back; a move that is
// not there leaves the list alone. The moves are plain numbers, as no board is involved.
TEST(MoveToFront, ShiftsTheMovesBeforeIt) {
  const struct {
    Move move;
    bool found;
    std::vector<Move> after;
  } cases[] = {
      {30, true, {30, 10, 20, 40}},
      {10, true, {10, 20, 30, 40}},
      {40, true, {40, 10, 20, 30}},
      {99, false, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    std::vector<Move> list = {10, 20, 30, 40};
    EXPECT_EQ(move_to_front(list, c.move), c.found) << c.move;
    EXPECT_EQ(list, c.after) << c.move;
  }
}

TEST(History, BonusAndMalusArithmetic) {
  // The weight is 40 per depth, capped at 2000, which depth 50 reaches.
  EXPECT_EQ(history_weight(10), 400);
  EXPECT_EQ(history_weight(50), 2000);
  EXPECT_EQ(history_weight(70), 2000);
  // For a value v and weight w the bonus adds 4w - v*w/4096 and the malus takes away v*w/4096, the
  // division rounded down. Depth 10 gives w = 400, so 8192 moves by 1600 - 800 = 800 up, or by 800
  // down. At 16384 the bonus is zero, and at 0 the malus is.
  const struct {
    uint16_t start;
    int depth;
    uint16_t bonus;
    uint16_t malus;
  } cases[] = {
      {8192, 10, 8992, 7392},
      {8192, 50, 12192, 4192},
      {16384, 50, 16384, 8384},
      {0, 50, 8000, 0},
      {1, 1, 161, 1},
  };
  auto h = std::make_unique<HistoryTables>();
  for (const auto& c : cases) {
    for (bool bonus : {true, false}) {
      reset_history(*h);
      const uint16_t index = 5 * 64 + 12, prev1 = 300, prev2 = 17;
      // All three tables start from the same value at the same index, so one expected number
      // serves for each of them.
      h->write_main_row(Black, true)[index] = h->write_cont1_row(Black, prev1)[index] =
          h->write_cont2_row(Black, prev2)[index] = c.start;
      if (bonus)
        history_bonus(*h, Black, true, prev1, prev2, index, history_weight(c.depth));
      else
        history_malus(*h, Black, true, prev1, prev2, index, history_weight(c.depth));
      uint16_t want = bonus ? c.bonus : c.malus;
      EXPECT_EQ(h->main_row(Black, true)[index], want) << c.start << " depth " << c.depth << " bonus " << bonus;
      EXPECT_EQ(h->cont1_row(Black, prev1)[index], want);
      EXPECT_EQ(h->cont2_row(Black, prev2)[index], want);
      EXPECT_EQ(h->main_row(Black, false)[index], HISTORY_NEUTRAL);  // the other check state
      EXPECT_EQ(h->main_row(White, true)[index], HISTORY_NEUTRAL);
      EXPECT_EQ(h->cont1_row(Black, prev2)[index], HISTORY_NEUTRAL);
    }
  }
}

TEST(History, RepeatedUpdatesStayInRange) {
  auto h = std::make_unique<HistoryTables>();
  reset_history(*h);
  // Each bonus of weight 2000 closes nearly half of the remaining gap to 16384, so the value
  // approaches that ceiling without passing it; the malus shrinks it towards zero in the same way.
  for (int i = 0; i < 200; ++i) history_bonus(*h, White, false, 0, 0, 100, 2000);
  EXPECT_LE(h->main_row(White, false)[100], 16384);
  EXPECT_GT(h->main_row(White, false)[100], 16000);
  for (int i = 0; i < 200; ++i) history_malus(*h, White, false, 0, 0, 100, 2000);
  EXPECT_LT(h->main_row(White, false)[100], 400);
}

TEST(Killers, Insertion) {
  const FullMove a = 0x1111, b = 0x2222, c = 0x3333;
  const struct {
    std::vector<FullMove> before;
    FullMove added;
    std::vector<FullMove> after;
  } cases[] = {
      {{}, a, {a}},
      {{a}, a, {a}},
      {{a}, b, {b, a}},
      {{b, a}, b, {b, a}},
      {{b, a}, a, {a, b}},
      {{b, a}, c, {c, b}},
  };
  for (const auto& k : cases) {
    Killers killers;
    // Insertion puts a move in front, so the wanted list is fed in from its last entry to its
    // first.
    for (auto it = k.before.rbegin(); it != k.before.rend(); ++it) add_killer(killers, *it);
    ASSERT_EQ(std::vector<FullMove>(killers.moves, killers.moves + killers.count), k.before);
    add_killer(killers, k.added);
    EXPECT_EQ(std::vector<FullMove>(killers.moves, killers.moves + killers.count), k.after);
  }
  Killers killers;
  add_killer(killers, a);
  clear_killers(killers);
  EXPECT_EQ(killers.count, 0);
}

bool contains(const std::vector<Move>& list, const char* move) {
  return std::find(list.begin(), list.end(), move_of(move)) != list.end();
}

TEST(GenerateQuiets, NearTheHorizonPiecesAvoidPawnAttacks) {
  // The black pawn on b4 covers a3 and c3.
  SearchFixture f("4k3/8/8/8/1p6/8/P7/1N2K2R w H -");
  // The arguments are the checking pieces, none here, and the depth. At depth 3 the knight may not
  // step onto a square the pawn attacks, while the pawn move a2a3 stays in.
  generate_quiets(*f.searcher, 0, 3);
  std::vector<Move> shallow = f.moves();
  EXPECT_EQ(shallow.front(), move_of("e1h1"));
  EXPECT_FALSE(contains(shallow, "b1a3"));
  EXPECT_FALSE(contains(shallow, "b1c3"));
  for (const char* m : {"b1d2", "h1h5", "e1f2", "a2a3", "a2a4"}) EXPECT_TRUE(contains(shallow, m)) << m;
  EXPECT_EQ(f.searcher->scores.current().size(), shallow.size());

  generate_quiets(*f.searcher, 0, 4);
  std::vector<Move> deep = f.moves();
  EXPECT_TRUE(contains(deep, "b1a3"));
  EXPECT_TRUE(contains(deep, "b1c3"));
  // The two knight moves are the whole difference between depth 3 and depth 4.
  EXPECT_EQ(deep.size(), shallow.size() + 2);
}

TEST(GenerateQuiets, InCheckEvasionsByTheCheckTableAndContinuations) {
  // The rook on a1 checks; the king steps and the knight blocks on b1 or d1.
  SearchFixture f("4k3/8/8/8/8/2N5/8/r3K3 w - -");
  Searcher& s = *f.searcher;
  const Board& b = s.board;
  Bitboard checkers = bit(*square_from_text("a1"));
  // At ply 2 the previous move's key is in move_keys[1] and the one before it in move_keys[0];
  // these pick the rows written below.
  s.ply = 2;
  s.move_keys[1] = 100;  // prev1
  s.move_keys[0] = 200;  // prev2
  s.history.write_main_row(White, false)[history_index(b, move_of("c3b1"))] += 1000;  // not in check: unused
  s.history.write_main_row(White, true)[history_index(b, move_of("c3d1"))] += 1000;
  s.history.write_cont1_row(White, 100)[history_index(b, move_of("e1d2"))] += 10;
  s.history.write_cont2_row(White, 200)[history_index(b, move_of("e1f2"))] += 5;

  generate_quiets(s, checkers, 8);
  // The three raised moves lead by 1000, 10 and 5, the rest keep generation order, and c3b1 stays
  // last despite its 1000 in the other row. e1d1 and e1f1 remain on the rook's rank and are listed
  // all the same, so the list is not filtered for legality.
  EXPECT_EQ(f.moves(), moves_of({"c3d1", "e1d2", "e1f2", "e1d1", "e1e2", "e1f1", "c3b1"}));
  const uint16_t neutral = 3 * HISTORY_NEUTRAL;
  auto scores = s.scores.current();
  EXPECT_EQ(std::vector<uint16_t>(scores.begin(), scores.end()),
            (std::vector<uint16_t>{uint16_t(neutral + 1000), uint16_t(neutral + 10), uint16_t(neutral + 5), neutral,
                                   neutral, neutral, neutral}));
}

TEST(GenerateQuiets, RootAndNullMoveUseContinuationRowZero) {
  SearchFixture f{std::string(START_FEN)};
  Searcher& s = *f.searcher;
  // At the root there is no earlier move, and both keys read as 0, the same key a null move leaves
  // behind.
  EXPECT_EQ(s.prev1(), 0);
  EXPECT_EQ(s.prev2(), 0);
  s.move_keys[0] = 0;  // a null move at ply 0
  s.move_keys[1] = 77;
  s.ply = 2;
  EXPECT_EQ(s.prev1(), 77);
  EXPECT_EQ(s.prev2(), 0);
  // One point is enough to bring b1c3 to the front, since the other moves tie at the neutral
  // score.
  s.history.write_cont2_row(White, 0)[history_index(s.board, move_of("b1c3"))] += 1;
  generate_quiets(s, 0, 6);
  EXPECT_EQ(f.moves().front(), move_of("b1c3"));
}

}  // namespace

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/legal.h"
#include "game/rule.h"
#include "play/pgn.h"
#include "test_engine.h"
#include "test_squares.h"

namespace {

Board fen(std::string_view text) {
  Board b = parse_fen(text, test_engine());
  EXPECT_TRUE(b.valid()) << text;
  return b;
}

Move mv(const char* from, const char* to, int promotion = 0) { return make_move_code(sq(from), sq(to), promotion); }

TEST(San, TableOfPositions) {
  struct Case {
    const char* fen;
    Move move;
    const char* san;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", mv("e2", "e4"), "e4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", mv("g1", "f3"), "Nf3"},
      // Two knights reach d2: by file; only one reaches c3.
      {"4k3/8/8/8/8/8/8/1N1K1N2 w - -", mv("b1", "d2"), "Nbd2"},
      {"4k3/8/8/8/8/8/8/1N1K1N2 w - -", mv("b1", "c3"), "Nc3"},
      // Two rooks on one file: by rank, with a capture.
      {"4k3/8/8/R7/8/p7/8/R3K3 w - -", mv("a1", "a3"), "R1xa3"},
      {"4k3/8/8/R7/8/p7/8/R3K3 w - -", mv("a5", "a3"), "R5xa3"},
      // Three queens reach b2: a1 shares a file with a3 and a rank with c1.
      {"8/7k/8/8/8/Q7/8/Q1Q4K w - -", mv("a1", "b2"), "Qa1b2"},
      {"8/7k/8/8/8/Q7/8/Q1Q4K w - -", mv("c1", "b2"), "Qcb2"},
      {"8/7k/8/8/8/Q7/8/Q1Q4K w - -", mv("a3", "b2"), "Q3b2"},
      // The knight on e2 is pinned, so the one on c2 needs no file.
      {"k3r3/8/8/8/8/8/2N1N3/4K3 w - -", mv("c2", "d4"), "Nd4"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", mv("e5", "d6"), "exd6"},
      {"3r3k/4P3/8/8/8/8/8/4K3 w - -", mv("e7", "d8"), "exd8=Q+"},
      {"3r3k/4P3/8/8/8/8/8/4K3 w - -", mv("e7", "d8", Knight + 1), "exd8=N"},
      {"3r3k/4P3/8/8/8/8/8/4K3 w - -", mv("e7", "e8", Queen + 1), "e8=Q+"},
      {"4k3/8/8/8/8/8/1p6/4K3 b - -", mv("b2", "b1", Rook + 1), "b1=R+"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", mv("e1", "h1"), "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", mv("e1", "a1"), "O-O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", mv("e8", "a8"), "O-O-O"},
      // Chess960: king b1 between rooks a1 and h1; the rook that lands on f1 checks f8.
      {"5k2/8/8/8/8/8/8/RK5R w AH -", mv("b1", "a1"), "O-O-O"},
      {"5k2/8/8/8/8/8/8/RK5R w AH -", mv("b1", "h1"), "O-O+"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - -", mv("a1", "a8"), "Ra8#"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - -", mv("a1", "a7"), "Ra7"},
      // Not legal: the king would walk into the rook's file.
      {"4k3/8/8/8/8/8/8/3rK3 w - -", mv("e1", "d2"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(move_to_san(fen(c.fen), c.move), c.san) << c.fen;
}

TEST(San, RandomGamesGiveDistinctTextsAndFensReadBack) {
  // Along random games, standard and Chess960: no two legal moves share a text, and the
  // FEN of every position reads back to the same key.
  std::mt19937 random(2024);
  for (const char* start : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
                            "nrkbbqrn/pppppppp/8/8/8/8/PPPPPPPP/NRKBBQRN w BGbg -"}) {
    for (int game = 0; game < 20; ++game) {
      Board b = fen(start);
      for (int ply = 0; ply < 200; ++ply) {
        const std::vector<Move> moves = legal_moves(b);
        if (moves.empty()) break;
        std::set<std::string> texts;
        for (Move m : moves) {
          const std::string san = move_to_san(b, m);
          EXPECT_FALSE(san.empty());
          EXPECT_TRUE(texts.insert(san).second) << san << " twice in " << board_to_fen(b);
        }
        const std::string text = board_to_fen(b);
        EXPECT_EQ(fen(text).position_key(), b.position_key()) << text;
        make_move(b, moves[random() % moves.size()]);
      }
    }
  }
}

PgnGame game_from(std::string_view start_fen, std::initializer_list<Move> moves) {
  return PgnGame{.event = "Orvane match",
                 .site = "local",
                 .date = "2024.05.01",
                 .round = "1",
                 .white = "A",
                 .black = "B",
                 .start = fen(start_fen),
                 .moves = moves,
                 .extra_tags = {}};
}

TEST(Pgn, WholeShortGame) {
  PgnGame g = game_from(START_FEN, {mv("f2", "f3"), mv("e7", "e5"), mv("g2", "g4"), mv("d8", "h4")});
  g.result = GameResult::BlackWins;
  g.end = EndReason::Checkmate;
  EXPECT_EQ(write_pgn(g),
            "[Event \"Orvane match\"]\n"
            "[Site \"local\"]\n"
            "[Date \"2024.05.01\"]\n"
            "[Round \"1\"]\n"
            "[White \"A\"]\n"
            "[Black \"B\"]\n"
            "[Result \"0-1\"]\n"
            "[Termination \"normal\"]\n"
            "[PlyCount \"4\"]\n"
            "\n"
            "1. f3 e5 2. g4 Qh4# {checkmate} 0-1\n"
            "\n");
}

TEST(Pgn, Chess960GameFromBlackToMove) {
  // Black castles short with the king staying on g8, White long with the king to c1.
  PgnGame g = game_from("r5kr/pppppppp/8/8/8/8/PPPPPPPP/RK5R b AHah -", {mv("g8", "h8"), mv("b1", "a1"), mv("a7", "a6")});
  g.start_move_number = 12;
  g.chess960 = true;
  g.white = "Quote \"q\" and back\\slash";
  g.result = GameResult::Draw;
  g.end = EndReason::AdjudicatedDraw;
  g.extra_tags = {{"TimeControl", "10+0.1"}};
  EXPECT_EQ(write_pgn(g),
            "[Event \"Orvane match\"]\n"
            "[Site \"local\"]\n"
            "[Date \"2024.05.01\"]\n"
            "[Round \"1\"]\n"
            "[White \"Quote \\\"q\\\" and back\\\\slash\"]\n"
            "[Black \"B\"]\n"
            "[Result \"1/2-1/2\"]\n"
            "[Variant \"Chess960\"]\n"
            "[SetUp \"1\"]\n"
            "[FEN \"r5kr/pppppppp/8/8/8/8/PPPPPPPP/RK5R b KQkq - 0 12\"]\n"
            "[Termination \"adjudication\"]\n"
            "[PlyCount \"3\"]\n"
            "[TimeControl \"10+0.1\"]\n"
            "\n"
            "12... O-O 13. O-O-O a6 {adjudication: draw} 1/2-1/2\n"
            "\n");
}

TEST(Pgn, LongMoveTextWrapsAtEightyCharacters) {
  // Knights out and back, 60 plies, from a non-standard start (so with a FEN tag).
  const Move cycle[] = {mv("g1", "f3"), mv("g8", "f6"), mv("f3", "g1"), mv("f6", "g8")};
  PgnGame g = game_from("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -", {});
  for (int i = 0; i < 60; ++i) g.moves.push_back(cycle[i % 4]);
  g.result = GameResult::Draw;
  g.end = EndReason::Repetition;
  const std::string text = write_pgn(g);
  EXPECT_NE(text.find("[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1\"]\n"), std::string::npos);
  const std::string moves = text.substr(text.find("\n\n") + 2);
  ASSERT_EQ(moves.substr(moves.size() - 2), "\n\n");
  std::vector<std::string> lines;
  std::istringstream stream(moves);
  for (std::string line; std::getline(stream, line) && !line.empty();) lines.push_back(line);
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 80u) << lines[i];
    // Greedy filling: the next line's first token ("N. move" or a move) did not fit.
    if (i + 1 < lines.size()) {
      const std::string& next = lines[i + 1];
      const bool numbered = next[0] >= '0' && next[0] <= '9';
      std::size_t token = next.find(' ', numbered ? next.find(' ') + 1 : 0);
      EXPECT_GT(lines[i].size() + 1 + std::min(token, next.size()), 80u) << lines[i];
    }
    joined += (i ? " " : "") + lines[i];
  }
  EXPECT_EQ(joined.substr(0, 16), "1. Nf3 Nf6 2. Ng");
  EXPECT_TRUE(joined.ends_with(" 29. Nf3 Nf6 30. Ng1 Ng8 {threefold repetition} 1/2-1/2")) << joined;
}

TEST(Pgn, EndReasonsAndDate) {
  EXPECT_STREQ(end_reason_text(EndReason::FiftyMoves), "fifty-move rule");
  EXPECT_STREQ(end_reason_text(EndReason::InsufficientMaterial), "insufficient material");
  EXPECT_STREQ(end_reason_text(EndReason::AdjudicatedWin), "adjudication: decided");
  EXPECT_STREQ(end_reason_text(EndReason::TimeForfeit), "time forfeit");
  EXPECT_EQ(pgn_date(std::time(nullptr)).size(), 10u);
}

// A game cut at any byte is left out, at the end or before a game appended after it, and
// the whole games keep their Round.
TEST(Pgn, WholeGamesLeaveOutATornOneWhereverItIsCut) {
  PgnGame first = game_from(START_FEN, {mv("f2", "f3"), mv("e7", "e5"), mv("g2", "g4"), mv("d8", "h4")});
  first.result = GameResult::BlackWins;
  first.end = EndReason::Checkmate;
  PgnGame second = game_from(START_FEN, {mv("e2", "e4")});
  second.round = "12";
  const std::string a = write_pgn(first), b = write_pgn(second);
  for (std::size_t cut = 1; cut < b.size(); ++cut) {
    const std::string torn = b.substr(0, cut);
    EXPECT_EQ(whole_games(a + torn), a) << cut;
    EXPECT_EQ(whole_games(torn + a), a) << cut;
  }
  const std::string both = a + b;  // the games are views into it
  const std::vector<std::string_view> games = whole_pgn_games(both);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(pgn_round(games[0]), 1u);
  EXPECT_EQ(pgn_round(games[1]), 12u);
  second.round = "?";
  EXPECT_EQ(pgn_round(write_pgn(second)), std::nullopt);
}

}  // namespace

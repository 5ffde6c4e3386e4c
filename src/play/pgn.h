#pragma once
// Games as PGN text, with the move text in standard algebraic notation.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/board.h"
#include "play/game.h"
#include "play/result.h"

// The move in standard algebraic notation, for the position before it: Nbd7, R1e2, Qh4xe1,
// exd6, e8=Q+, O-O, O-O-O, Qxf7#. An illegal move gives an empty text.
std::string move_to_san(const Board& board, Move move);


struct PgnGame {
  std::string event = "?";
  std::string site = "?";
  std::string date = "????.??.??";  // YYYY.MM.DD
  std::string round = "?";
  std::string white = "?";
  std::string black = "?";
  Board start{};            // the position the game starts from
  int start_move_number = 1;
  bool chess960 = false;
  std::vector<Move> moves;  // legal moves from the start, in order
  GameResult result = GameResult::Draw;
  EndReason end = EndReason::AdjudicatedDraw;
  // Further tags written after the standard ones, e.g. {"TimeControl", "10+0.1"}.
  std::vector<std::pair<std::string, std::string>> extra_tags;
};

// The date in PGN form, YYYY.MM.DD, of a local time.
std::string pgn_date(std::time_t time);

// The game as PGN: tags (the seven standard ones, then Variant, SetUp and FEN where the
// game does not start from the standard start position, Termination, PlyCount and the
// extra tags), a blank line, the move text in lines of at most 80 characters ending with
// a comment that names the end reason and the result, and a blank line.
std::string write_pgn(const PgnGame& game);

// The whole games of a PGN text as write_pgn writes them, in order. A game opens with its
// Event tag, which no other text holds (a quote inside a tag value is escaped), and ends
// with its result token line and a blank line. Games are appended with one write each,
// which the system may carry out in several pieces, so a writer killed in the middle
// leaves a torn game: at the end, or before the games a later run appended. A piece
// between two openings that does not end so is left out, and so are the first bytes of
// a torn game's Event tag after a whole game.
std::vector<std::string_view> whole_pgn_games(std::string_view text);
// The same games joined into one text.
std::string whole_games(std::string_view text);
// The number of a game's Round tag; nullopt when it has none that reads as a number.
std::optional<uint64_t> pgn_round(std::string_view game);

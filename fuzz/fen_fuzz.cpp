// FEN text, then move words: every word is read in the castling notation the first byte
// selects and played when it is legal; the board's invariants are checked after every
// move, and the last position gets a perft of depth 2 and an evaluation.
//
// Input: byte 0 bit 0 set for Chess960 castling notation; then a FEN line; then move
// words separated by white space.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_engine.h"
#include "game/attack.h"
#include "game/legal.h"
#include "game/perft.h"
#include "game/rule.h"
#include "engine/eval/eval.h"
#include "uci/position.h"

namespace {

constexpr int MAX_WORDS = 48;
constexpr Move FROM_TO = 0xFFF;  // the move without its promotion field

bool is_promotion(const Board& b, Move m) {
  return b.squares[move_from(m)].piece == Pawn && on_last_rank(move_to(m));
}

// Leaves of the legal move tree from the plain move list, where a promotion stands for
// its four pieces: the oracle for the staged generators' perft.
uint64_t count_leaves(const Board& board, int depth) {
  std::vector<Move> legal = legal_moves(board);
  uint64_t leaves = 0;
  for (Move m : legal) {
    if (!is_promotion(board, m)) {
      if (depth == 1) {
        leaves += 1;
      } else {
        Board child = board;
        make_move(child, m);
        leaves += count_leaves(child, depth - 1);
      }
      continue;
    }
    for (int piece : {Knight, Bishop, Rook, Queen}) {
      if (depth == 1) {
        leaves += 1;
        continue;
      }
      Board child = board;
      make_move(child, static_cast<Move>(m | (piece + 1) << 12));
      leaves += count_leaves(child, depth - 1);
    }
  }
  return leaves;
}

void check_invariants(const Board& b) {
  Bitboard all_kinds = 0;
  for (int kind = Pawn; kind <= King; ++kind) {
    FUZZ_CHECK((all_kinds & b.pieces[kind]) == 0);
    all_kinds |= b.pieces[kind];
  }
  FUZZ_CHECK((b.sides[White] & b.sides[Black]) == 0);
  FUZZ_CHECK(all_kinds == b.occupied());
  uint64_t hash = 0;
  for (Square s = 0; s < 64; ++s) {
    SquareContent c = b.squares[s];
    if (c.side == NoSide) {
      FUZZ_CHECK(!has(b.occupied(), s));
      continue;
    }
    FUZZ_CHECK(c.piece <= King);
    FUZZ_CHECK(has(b.pieces[c.piece], s) && has(b.sides[c.side], s));
    hash ^= b.tables().piece_keys[c.side][c.piece][s];
  }
  FUZZ_CHECK(hash == b.hash);
  FUZZ_CHECK(popcount(b.pieces_of(White, King)) == 1);
  FUZZ_CHECK(popcount(b.pieces_of(Black, King)) == 1);
  FUZZ_CHECK((b.castle_rooks & ~b.pieces[Rook]) == 0);
  FUZZ_CHECK(b.side_to_move == White || b.side_to_move == Black);
  // The side that just moved never stands in check.
  Side mover = static_cast<Side>(b.side_to_move ^ 1);
  FUZZ_CHECK(!is_attacked(b, b.pieces_of(mover, King), b.side_to_move, b.occupied()));
}

bool same_position(const Board& a, const Board& b) {
  return std::memcmp(a.squares, b.squares, sizeof a.squares) == 0 &&
         std::memcmp(a.pieces, b.pieces, sizeof a.pieces) == 0 &&
         std::memcmp(a.sides, b.sides, sizeof a.sides) == 0 && a.hash == b.hash &&
         a.castle_rooks == b.castle_rooks && a.reversible_plies == b.reversible_plies &&
         a.has_ep == b.has_ep && (!a.has_ep || a.ep_square == b.ep_square) &&
         a.side_to_move == b.side_to_move && a.position_key() == b.position_key();
}

// Every legal move: its text reads back as itself, gives_check is right, and
// make then unmake restores the board.
void check_moves(const Board& board, const std::vector<Move>& legal) {
  for (Move m : legal) {
    std::optional<Move> read = move_from_text(board, move_to_text(board, m));
    FUZZ_CHECK(read && (*read & FROM_TO) == m);
    Board child = board;
    UndoInfo undo = make_move(child, m);
    check_invariants(child);
    // gives_check never claims a check that is not there; it misses only the rook's check
    // of a castling and the one a pawn taken en passant uncovers.
    bool gives = gives_check(board, m), checked = check_info(child).in_check();
    bool en_passant = board.has_ep && move_to(m) == board.ep_square && board.squares[move_from(m)].piece == Pawn;
    FUZZ_CHECK(!gives || checked);
    FUZZ_CHECK(gives || !checked || is_castling(board, m) || en_passant);
    unmake_move(child, m, undo);
    FUZZ_CHECK(same_position(child, board));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Engine& engine = fuzz_engine();
  engine.standard_castling = (data[0] & 1) == 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t feed = text.find('\n');
  std::string_view fen = text.substr(0, feed);
  std::string_view rest = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);

  Board board = parse_fen(fen, engine);
  if (!board.valid()) return 0;
  check_invariants(board);

  int words = 0;
  while (!rest.empty() && words < MAX_WORDS) {
    std::size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    ++words;

    std::vector<Move> legal = legal_moves(board);
    check_moves(board, legal);
    std::optional<Move> move = move_from_text(board, word);
    // The promotion field has no effect on a move that is not a promotion.
    bool listed = move && std::find(legal.begin(), legal.end(), *move & FROM_TO) != legal.end();
    MoveWordResult result = play_move_word(board, word);
    FUZZ_CHECK((result == MoveWordResult::Malformed) == !move);
    FUZZ_CHECK((result == MoveWordResult::Played) == listed);
    check_invariants(board);
  }

  check_moves(board, legal_moves(board));
  MoveList scratch;
  FUZZ_CHECK(has_legal_move(scratch, board, check_info(board)) == !legal_moves(board).empty());
  FUZZ_CHECK(perft(board, 1) == count_leaves(board, 1));
  FUZZ_CHECK(perft(board, 2) == count_leaves(board, 2));
  Score score = compute_score(board);
  FUZZ_CHECK(score > -MATE_BOUND && score < MATE_BOUND);
  return 0;
}

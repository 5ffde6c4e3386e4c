#pragma once
// The position: a plain, trivially copyable value (copying it copies the key history).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/engine.h"
#include "game/types.h"
#include "util/data/array.h"

// The standard start position, in the form board_to_fen writes it.
inline constexpr std::string_view START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
inline constexpr std::size_t HISTORY_CAPACITY = 200;

struct SquareContent {
  Piece piece;  // meaningful only when side is not NoSide
  Side side;    // NoSide for an empty square
};

struct Board {
  SquareContent squares[64];
  Bitboard pieces[6];  // by kind, both sides
  Bitboard sides[2];
  uint64_t hash;       // XOR of the piece keys of every man
  // Full keys of the positions before each move or null move (oldest first). When it is
  // full, appending drops the oldest key.
  FixedArray<uint64_t, HISTORY_CAPACITY> history;
  const Engine* engine;
  Bitboard castle_rooks;  // rooks that still carry a castling right
  uint16_t reversible_plies;
  bool has_ep;
  Square ep_square;
  bool last_capture;
  Square last_capture_square;
  Side side_to_move;  // NoSide marks a refused FEN

  const Tables& tables() const { return engine->tables; }
  bool valid() const { return side_to_move != NoSide; }
  Bitboard occupied() const { return sides[White] | sides[Black]; }
  Bitboard pieces_of(Side s, Piece kind) const { return pieces[kind] & sides[s]; }
  // The side's lowest king square.
  Square king_square(Side s) const { return lsb(pieces_of(s, King)); }
  bool square_is_empty(Square s) const { return squares[s].side == NoSide; }
  std::optional<std::pair<Piece, Side>> square(Square s) const {
    if (square_is_empty(s)) return std::nullopt;
    return std::pair{squares[s].piece, squares[s].side};
  }
  uint64_t position_key() const;

  // Placement helpers that keep squares, the sets and the hash in step; inline, since
  // making and taking back moves calls them at every node.
  void put_piece(Piece kind, Side side, Square s) {
    squares[s] = {kind, side};
    pieces[kind] |= bit(s);
    sides[side] |= bit(s);
    hash ^= tables().piece_keys[side][kind][s];
  }
  void remove_piece(Square s) {
    const SquareContent c = squares[s];
    squares[s] = {NoPiece, NoSide};
    pieces[c.piece] &= ~bit(s);
    sides[c.side] &= ~bit(s);
    hash ^= tables().piece_keys[c.side][c.piece][s];
  }
  // Appends a key to the history, dropping the oldest one when it is full.
  void push_history(uint64_t key) {
    if (history.is_full()) drop_oldest_key();
    history.items[history.count++] = key;
  }

 private:
  // Makes room in a full history by dropping its oldest key.
  void drop_oldest_key();
};
// Boards are copied freely and cleared with memset (empty_board): a plain value.
static_assert(std::is_trivially_copyable_v<Board>, "Board must stay a plain value");

// A board with no men, White to move, no castling rights and no history.
Board empty_board(const Engine& engine);

// Reads FEN text; a text that does not read gives a Board whose side_to_move is NoSide.
// Besides the placement, side, castling and en-passant rules, a FEN without exactly one
// king per side, or whose side not to move is in check, is refused. With `fault`, a
// refusal also says there what is wrong ("rank 1 has 7 squares, not 8", "no black king");
// without it, no text is made.
Board parse_fen(std::string_view text, const Engine& engine, std::string* fault = nullptr);

// Six-field FEN of the board. Castling rights are written as K/Q/k/q where that letter
// names a single rook of the wing, otherwise by the rook's file (upper case for White),
// so standard positions read KQkq and every text reads back with parse_fen. The half-move
// clock is the board's reversible plies.
std::string board_to_fen(const Board& board, int fullmove_number = 1);
// The EPD form of the board: the first four fields of its FEN, without the move counters.
std::string board_to_epd(const Board& board);

// Neither side can ever mate, whatever is played: no pawn, rook or queen, and at most
// one minor piece, or only bishops, all on squares of one colour.
bool insufficient_material(const Board& board);

// Keeps only the newest reversible_plies keys of the history.
void trim_history(Board& board);

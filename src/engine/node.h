#pragma once
// The recursive search below the root: node search, move loop and quiescence.

#include <optional>

#include "engine/search.h"

// A search result: when `aborted` is set the score means nothing and every caller
// unwinds at once, storing nothing.
struct SearchResult {
  bool aborted;
  Score score;
};
inline constexpr SearchResult ABORTED{true, 0};

// Search arithmetic runs in int; every window and result it produces lies within the
// score range, so narrowing back is a plain conversion.
constexpr Score to_score(int v) { return static_cast<Score>(v); }

// The state one call of the node search keeps and hands to the move loop.
struct Node {
  uint64_t key = 0;
  CheckInfo attacks{};
  std::optional<FullMove> best_move;
  std::optional<Move> tt_move;
  Score eval = 0;
  std::optional<Score> futility_base;
  Score alpha;
  Score beta;
  Score tt_lower = -NONE;
  Score tt_upper = NONE;
  Score best_score = -NONE;
  bool pv_deep = false;
  bool pruned = false;
  bool futile = false;
  bool stop = false;
  uint8_t stage = 6;
  Depth depth;

  bool in_check() const { return attacks.in_check(); }
};

// Move loop stages.
enum Stage : uint8_t {
  TableMoveStage = 1, CaptureStage = 2, PromotionStage = 3, KillerStage = 4, QuietStage = 5,
  DeferredStage = 6
};

enum class Tri : uint8_t { No, Yes, Unknown };

// Facts about one move, computed when a rule first needs them.
struct MoveInfo {
  Move mv;
  uint8_t stage;
  Tri gives_check = Tri::Unknown;
  Tri recapture = Tri::Unknown;
  Tri safe = Tri::Unknown;
  bool capture;
  bool promotion;
};

SearchResult search_node(Searcher& s, Score alpha, Score beta, Depth depth, bool pv);
SearchResult quiescence(Searcher& s, Score alpha, Score beta, bool with_checks);
SearchResult quiescence_captures(Searcher& s, Score alpha, Score beta, int level);

// The three move loops; false means aborted.
bool normal_loop(Searcher& s, Node& node);
bool in_check_loop(Searcher& s, Node& node);
bool futile_loop(Searcher& s, Node& node);

MoveInfo make_move_info(const Searcher& s, Move mv, uint8_t stage);
bool info_gives_check(const Searcher& s, MoveInfo& info);
bool info_safe(const Searcher& s, MoveInfo& info);
int extension(const Searcher& s, MoveInfo& info, bool pv_deep, int depth);
int reduction(const Searcher& s, MoveInfo& info, int depth, bool pv_deep, bool in_check);

// A pawn move to the last rank without a promotion field becomes a queen promotion.
Move with_queen_default(const Board& board, Move mv);
bool moves_to_last_rank(const Board& board, Move mv);
// The piece kind a capture takes (a pawn for en passant), NoPiece for other moves.
Piece captured_kind(const Board& board, Move mv);
bool side_has_pieces(const Board& board);

// Stores a node's result in the table: lower when best > alpha, upper when best < beta.
void store_result(Searcher& s, uint64_t key, std::optional<Move> move, Score best, Score alpha,
                  Score beta, Score eval, int depth, bool pv);

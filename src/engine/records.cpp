#include "engine/search.h"

// A repeated position can only recur an even number of plies back, at least four, and not
// across a capture or pawn move. The history holds only its newest keys, so the window is
// also cut at its length.
bool is_repetition(const Searcher& searcher) { return is_repetition(searcher, searcher.board.position_key()); }

bool is_repetition(const Searcher& searcher, uint64_t key) {
  const Board& board = searcher.board;
  std::size_t window = board.reversible_plies;
  if (window < 4) return false;
  if (window > board.history.size()) window = board.history.size();
  for (std::size_t back = 4; back <= window; back += 2)
    if (board.history[board.history.size() - back] == key) return true;
  return false;
}

uint64_t next_random(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

// The Draw Score counts for the root side and against its opponent; a noise of -3..+3
// keeps the threads from agreeing on the same drawn line.
Score draw_value(Searcher& searcher) {
  int draw_score = searcher.shared.engine().draw_score;
  int base = searcher.board.side_to_move == searcher.shared.root.side_to_move ? draw_score : -draw_score;
  constexpr uint64_t LOWEST_ACCEPTED = uint64_t{1} << 61;
  uint64_t x;
  do x = next_random(searcher.random_state);
  while (x < LOWEST_ACCEPTED);
  int r = static_cast<int>(x >> 61);
  return static_cast<Score>(base + r - 4);
}

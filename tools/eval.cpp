// eval: the static score of FEN lines, optionally with the trace of every step.
// eval-bench: evaluations per second over a fixed set of positions, cache off.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "engine/setup.h"
#include "fen_lines.h"
#include "game/board.h"
#include "play/game.h"
#include "util/random.h"
#include "weights_path.h"

namespace {

// Varied positions: openings, middlegames with open and closed files, passed pawns,
// drawish endings.
constexpr const char* BENCH_POSITIONS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
    "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ -",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - -",
    "8/5p2/4k3/3p4/2BP4/3K4/5b2/8 w - -",
    "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - -",
    "8/8/8/3k4/8/8/3KP3/8 w - -",
    "2r3k1/pp3ppp/4p3/3pP3/3P4/P4N2/1P3PPP/2R3K1 b - -",
    "r1b2rk1/2q1bppp/p2p1n2/np2p3/3PP3/5N1P/PPBN1PP1/R1BQR1K1 w - -",
    "8/p7/1p6/2p5/2P2k2/1P6/P4K2/8 b - -",
    "4k3/8/8/8/8/8/8/4K2R w K -",
    "rnbqkb1r/ppp1pppp/5n2/3p4/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq -",
    "3r1rk1/p4ppp/1qp1b3/4P3/1P2Q3/P4N2/5PPP/R1R3K1 b - -",
    "8/6pk/7p/1P6/8/6P1/5PKP/3q4 w - -",
    "5rk1/1ppb3p/p1pb4/6q1/3P1p1r/2P1R2P/PP1BQ1P1/5RKN b - -",
    "8/8/1p1r1k2/p1pPN1p1/P3KnP1/1P6/8/3R4 b - -",
    "r1bq1rk1/ppp2ppp/2np1n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 w - -",
};

constexpr int FIXED_POSITIONS = sizeof BENCH_POSITIONS / sizeof BENCH_POSITIONS[0];
constexpr int MAX_BENCH_POSITIONS = 1 << 20;
constexpr uint64_t EXTRA_POSITIONS_SEED = 0xE7A1;

const char* side_name(Side s) { return s == White ? "White" : "Black"; }

// The switch has no default case, so a compiler that warns about unhandled enumerators points here
// when a rule is added. The "?" is reached only by a value outside the listed ones.
const char* draw_rule_name(DrawRule rule) {
  switch (rule) {
    case DrawRule::NoPawnsFewPieces: return "no pawns, at most one minor piece";
    case DrawRule::NoPawnsBalanced: return "no pawns, pieces nearly even";
    case DrawRule::OnePawn: return "one pawn, at most one minor piece, the weak side has a piece";
    case DrawRule::OppositeBishops: return "bishops of opposite colours only";
    case DrawRule::None: return "none";
  }
  return "?";
}

// One side's cells of a term row; a group that added nothing shows a dash.
std::string cells(int count, Unit sum) {
  // Both forms are 29 characters wide, " | " and then columns of 4, 10 and 10, so a dash row stays
  // aligned with the header and the rulers in print_trace. A change of width has to be made in all
  // of them.
  char text[64];
  if (count == 0)
    std::snprintf(text, sizeof text, " | %4s %10s %10s", "-", "", "");
  else
    std::snprintf(text, sizeof text, " | %4d %10.4f %10.4f", count, sum.mg, sum.eg);
  return text;
}

// Drops the padding that an empty Black cell leaves at the end of a row. For a line of spaces
// only, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole text is erased.
void print_line(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  std::printf("%s\n", line.c_str());
}

std::string pair_text(Unit u) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.4f, %.4f)", u.mg, u.eg);
  return text;
}

// Runs the evaluation with a sink that records each term group per side, then prints the steps
// that combine returns in the order they build on each other. Apart from Black's total, the
// figures are read from the trace, the steps and the weights, not worked out again here.
void print_trace(const Board& board, const std::string& fen) {
  TraceSink trace;
  add_terms(board, trace);
  const FinalSteps s = combine(board, trace.acc);
  const Weights& w = *board.engine->weights;

  std::printf("position %s\n\n", fen.c_str());
  std::printf("%-18s |             White          |             Black\n", "");
  std::printf("%-18s | %4s %10s %10s | %4s %10s %10s\n", "term", "n", "mg", "eg", "n", "mg", "eg");
  std::printf("-------------------+----------------------------+----------------------------\n");
  for (int g = 0; g < TERM_GROUPS; ++g) {
    char name[32];
    std::snprintf(name, sizeof name, "%-18s", term_group_name(static_cast<TermGroup>(g)));
    print_line(name + cells(trace.counts[White][g], trace.sums[White][g]) +
               cells(trace.counts[Black][g], trace.sums[Black][g]));
  }
  std::printf("-------------------+----------------------------+----------------------------\n");
  // White's total is the accumulator at the switch; Black's follows from the final one.
  const Unit black_total = trace.acc + trace.after_white;
  // With White's terms at 30 and Black's at 25, the accumulator is 30 after White, is negated to
  // -30 and ends at -5. Adding the 30 back gives Black's 25.
  std::printf("%-18s | %4s %10.4f %10.4f | %4s %10.4f %10.4f\n\n", "total", "", trace.after_white.mg,
              trace.after_white.eg, "", black_total.mg, black_total.eg);

  std::printf("%-13s after White %s, negated; after Black %s (Black minus White)\n", "accumulator",
              pair_text(trace.after_white).c_str(), pair_text(trace.acc).c_str());
  std::printf("%-13s P N B R Q: White %d %d %d %d %d, Black %d %d %d %d %d\n", "material", s.counts[White][0],
              s.counts[White][1], s.counts[White][2], s.counts[White][3], s.counts[White][4], s.counts[Black][0],
              s.counts[Black][1], s.counts[Black][2], s.counts[Black][3], s.counts[Black][4]);
  std::printf("%-13s surplus keys %d and %d, index %u, entry %s\n", "imbalance", s.surplus_key[White],
              s.surplus_key[Black], s.imbalance_index, pair_text(s.imbalance).c_str());
  // The accumulator ends as Black minus White, so subtracting it turns the sum to White's side: an
  // imbalance of 2 and an accumulator of -5 give 7.
  std::printf("%-13s imbalance - accumulator = %s\n", "White's view", pair_text(s.white_sum).c_str());
  std::printf("%-13s %s to move, %s -> %s\n", "tempo", side_name(board.side_to_move), pair_text(s.tempo).c_str(),
              pair_text(s.with_tempo).c_str());
  std::printf("%-13s times %s -> %s\n", "scale", pair_text(w.scale).c_str(), pair_text(s.scaled).c_str());
  std::printf("%-13s %d of 24, t = %.4f -> v = %.6f\n", "phase", s.phase, s.t, s.blended);
  std::printf("%-13s strong side %s, rule: %s -> f = %.4f\n", "drawish", side_name(s.strong),
              draw_rule_name(s.draw_rule), s.draw_factor);
  // For example, v = 0.4 and f = 0.5 give 0.4 * 0.5 * 1.5 * 100 = 30. The constants are only text
  // here, so a change to the formula in the evaluation has to be repeated in this line.
  std::printf("%-13s round(v * f * 1.5 * 100) = %.0f -> %d for White -> score %d (%s to move)\n\n", "final",
              s.rounded, s.white_score, s.score, side_name(board.side_to_move));
}

// One day, 24 * 3600, the upper end of the range for SECONDS.
constexpr double MAX_BENCH_SECONDS = 86400;

}  // namespace

int cmd_eval(Args args) {
  CommandLine command("eval", "eval [--weights FILE] [--trace]   (FEN lines from standard input)");
  std::string weights = "eval";
  bool trace = false;
  weights_flag(command.app, weights, "the weights file");
  switch_flag(command.app, "--trace", trace, "a table of every term and step of each evaluation");
  if (auto status = command.read(args)) return *status;
  if (!command.given("--weights")) weights = default_weights("eval");
  const std::unique_ptr<Engine> loaded = load_engine(weights);
  return for_each_fen_line("eval", *loaded, [&](const Board& board, const std::string& line) {
    if (trace)
      print_trace(board, line);
    else
      std::printf("%d\n", compute_score(board));
  });
}

int cmd_eval_bench(Args args) {
  CommandLine command("eval-bench", "eval-bench [--weights FILE] [--positions N] [SECONDS]");
  std::string weights = "eval";
  double seconds = 3.0;
  int positions = FIXED_POSITIONS;
  weights_flag(command.app, weights, "the weights file");
  whole_flag<int>(command.app, "--positions", positions, FIXED_POSITIONS, MAX_BENCH_POSITIONS,
                  "positions evaluated in turn: the fixed ones, then positions a few random plies from them");
  real_flag(command.app, "SECONDS", seconds, 0.001, MAX_BENCH_SECONDS, "how long to evaluate");
  if (auto status = command.read(args)) return *status;
  if (!command.given("--weights")) weights = default_weights("eval-bench");
  const std::unique_ptr<Engine> loaded = load_engine(weights);
  const Engine& engine = *loaded;
  std::vector<Board> boards;
  for (const char* fen : BENCH_POSITIONS) {
    boards.push_back(parse_fen(fen, engine));
    if (!boards.back().valid()) {
      std::fprintf(stderr, "eval-bench: bench position refused: %s\n", fen);
      return 1;
    }
  }
  // The fixed positions keep what they read in the first-level cache; many positions
  // spread their reads over the whole weights file, as a search does.
  Random random(EXTRA_POSITIONS_SEED);
  for (std::size_t i = 0; boards.size() < static_cast<std::size_t>(positions); ++i) {
    Board b = boards[i % FIXED_POSITIONS];
    b.history.clear();
    if (play_random_plies(b, 2 + static_cast<int>(i % 15), random)) boards.push_back(b);
  }

  // One pass over the positions gives their signature: the sum of the scores.
  long signature = 0;
  for (const Board& b : boards) signature += compute_score(b);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  double next_report = 1;
  uint64_t evaluations = 0;
  long checksum = 0;
  // Whole passes between looks at the clock, about 2,000 evaluations.
  const std::size_t passes = std::max<std::size_t>(1, 2000 / boards.size());
  while (elapsed < seconds) {
    for (std::size_t pass = 0; pass < passes; ++pass)
      for (const Board& b : boards) checksum += compute_score(b);
    evaluations += passes * boards.size();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed >= next_report && elapsed < seconds) {
      std::fprintf(stderr, "%.0f s, %.0f evaluations/s\n", elapsed, evaluations / elapsed);
      next_report += 1;
    }
  }
  if (checksum != signature * static_cast<long>(evaluations / boards.size())) {
    std::fprintf(stderr, "eval-bench: scores changed between passes\n");
    return 1;
  }
  std::printf("positions %zu, evaluations %llu, seconds %.2f, evaluations/s %.0f, signature %ld\n",
              boards.size(), static_cast<unsigned long long>(evaluations), elapsed, evaluations / elapsed,
              signature);
  return 0;
}

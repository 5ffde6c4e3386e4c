// orvane-dev bench: a fixed list of positions, each searched to a fixed depth with one
// thread and a fresh 16 MiB table. The node total is the search's signature: the same
// build gives the same number on every run, and a change that alters it changes the
// search.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "engine/search.h"
#include "engine/search_entry.h"
#include "engine/setup.h"
#include "engine/tt.h"
#include "weights_path.h"

namespace {

constexpr int DEFAULT_DEPTH = 12;
constexpr uint8_t BENCH_TT_BITS = 20;  // 16 MiB

// The processor target the build system names (ORVANE_ARCH) and how this build finds
// slider attacks: the node count is the same for all of them, the speed is not.
#ifndef ORVANE_TARGET
#define ORVANE_TARGET "unknown"
#endif
// A profile-guided build says so only once its own check found the training's counts.
#ifdef ORVANE_PROFILE_RECORD
#include ORVANE_PROFILE_RECORD
#endif
#ifndef ORVANE_PROFILE_USED
#define ORVANE_PROFILE_USED ""
#endif
#ifdef __BMI2__
// Only a label for the report. It follows the macro the compiler defines when BMI2 instructions
// are enabled for the build, not a question put to the processor at run time.
constexpr const char* SLIDER_LOOKUP = "pext";
#else
constexpr const char* SLIDER_LOOKUP = "ray cut";
#endif

// The signature sums over this list, so adding, removing or editing an entry changes it with no
// change to the search. Castling fields such as HFhf name the rooks' files, which Chess960 needs
// because rooks can start on other files than a and h.
const char* const POSITIONS[] = {
    // Openings and early middlegames.
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkb1r/pp1p1ppp/4pn2/2p5/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 0 4",
    "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3",
    "rnbqkb1r/ppp1pppp/5n2/3p4/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq - 2 3",
    "r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/2P2N2/PP1P1PPP/RNBQK2R w KQkq - 5 5",
    "rnbqkb1r/1p2pppp/p2p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R w KQkq - 0 6",
    "r1bq1rk1/ppp1npbp/3p1np1/3Pp3/2P1P3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 1 9",
    "rnbq1rk1/ppp1bppp/4pn2/3p4/2PP4/5NP1/PP2PPBP/RNBQ1RK1 b - - 2 6",
    // Middlegames.
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4R1K b - - 0 16",
    "2r1r1k1/pp1bppbp/3p1np1/q3P3/2P2P2/1P2B3/P1N1B1PP/2RQ1RK1 b - - 2 17",
    "r2qr1k1/1p1n1ppp/p2p1n2/2pP4/2P1b3/2NB1N2/PP1Q1PPP/R3R1K1 w - - 0 14",
    "1r1q1rk1/p1p2pbp/2pp1np1/6B1/4P3/2NQ4/PPP2PPP/3R1RK1 w - - 2 13",
    "r2q1rk1/pb1nbppp/1p2pn2/2pp4/2PP4/1PN1PN2/PBQ1BPPP/R4RK1 w - - 4 11",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    // Endgames.
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/8 b - - 3 54",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
    "8/8/4k3/3pP3/3K4/8/8/8 w - d6 0 2",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    // Chess960 starting positions and one played on.
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9",
    "nrbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/NRBQKBNR w BHbh - 0 1",
    "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w ACac - 0 1",
};

}  // namespace

int cmd_bench(Args args) {
  CommandLine line("bench", "bench [--weights FILE] [DEPTH]");
  int depth = DEFAULT_DEPTH;
  std::string weights = "eval";
  weights_flag(line.app, weights, "the weights file");
  whole_flag<int>(line.app, "DEPTH", depth, 1, DEPTH_LIMIT, "plies each position is searched to");
  if (auto status = line.read(args)) return *status;
  if (!line.given("--weights")) weights = default_weights("bench");
  std::unique_ptr<Engine> engine = load_engine(weights);

  const std::size_t count = sizeof POSITIONS / sizeof POSITIONS[0];
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    Board board = parse_fen(POSITIONS[i], *engine);
    if (!board.valid()) {
      std::fprintf(stderr, "bench: position %zu does not read: %s\n", i + 1, POSITIONS[i]);
      return 1;
    }
    std::unique_ptr<Tt> tt = Tt::create(BENCH_TT_BITS);
    tt->clear();
    SearchLimits limits;
    limits.depth = static_cast<uint8_t>(depth);
    SearchShared shared(board, *tt, limits);
    shared.write_reports = false;
    prepare_search(shared, engine->move_overhead);
    run_search_threads(shared, 1);
    uint64_t nodes = shared.nodes.load();
    total += nodes;
    std::fprintf(stderr, "position %2zu/%zu: %llu nodes\n", i + 1, count, static_cast<unsigned long long>(nodes));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("target: %s%s, slider attacks by %s\n", ORVANE_TARGET, ORVANE_PROFILE_USED, SLIDER_LOOKUP);
  std::printf("bench: %llu nodes %.0f nps\n", static_cast<unsigned long long>(total),
              seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
  return 0;
}

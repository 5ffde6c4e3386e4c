#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "engine/setup.h"
#include "game/legal.h"
#include "game/rule.h"
#include "tune/spsa.h"
#include "uci/pipe.h"
#include "util/random.h"

namespace {

using pipe_run::TempDir;

TEST(SpsaParams, AFileReadsAndEveryBadLineIsRefusedWithItsNumber) {
  std::string error;
  const auto good = parse_spsa_params(
      "# a comment\n\nking_zone.mg, float, 1.0, 0.5, 1.5, 0.1, 0.002  # 3 cp\n tempo.eg , float, 0.05, -1, 1, 0.01, 0.002\n",
      error);
  ASSERT_TRUE(good) << error;
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].target.group, static_cast<int>(TermGroup::KingZone));
  EXPECT_EQ((*good)[0].target.lane, 0);
  EXPECT_TRUE((*good)[1].target.tempo);
  EXPECT_EQ((*good)[1].target.lane, 1);
  EXPECT_DOUBLE_EQ((*good)[1].min, -1);

  struct Case {
    const char* line;
    const char* says;
  };
  const Case cases[] = {
      {"kingzone.mg, float, 1, 0, 2, 0.1, 0.002", "names no value"},
      {"king_zone.xx, float, 1, 0, 2, 0.1, 0.002", "names no value"},
      {"scale.mg, float, 1, 0, 2, 0.1, 0.002", "names no value"},
      {"king_zone.mg, int, 1, 0, 2, 0.1, 0.002", "float"},
      {"king_zone.mg, float, 1, 0, 2, 0.1", "not NAME"},
      {"king_zone.mg, float, 1, 2, 0, 0.1, 0.002", "MIN must be below MAX"},
      {"king_zone.mg, float, 3, 0, 2, 0.1, 0.002", "START must lie"},
      {"king_zone.mg, float, 1, 0, 2, 0, 0.002", "C_END"},
      {"king_zone.mg, float, 1, 0, 2, 0.1, -1", "R_END"},
      {"king_zone.mg, float, 1, 0, 2, nan, 0.002", "not a finite number"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(parse_spsa_params(std::string("mobility.eg, float, 1, 0, 2, 0.1, 0.002\n\n") + c.line + "\n", error))
        << c.line;
    EXPECT_NE(error.find("line 3: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_FALSE(parse_spsa_params("mobility.eg, float, 1, 0, 2, 0.1, 0.002\nmobility.eg, float, 1, 0, 2, 0.1, 0.002\n",
                                 error));
  EXPECT_NE(error.find("line 2: 'mobility.eg' is named twice"), std::string::npos) << error;
  EXPECT_FALSE(parse_spsa_params("# nothing\n", error));

  // Every name the tool offers reads back as its own target.
  for (const std::string& name : spsa_names()) EXPECT_TRUE(spsa_target(name)) << name;
  EXPECT_EQ(spsa_names().size(), 2u * TERM_GROUPS + 2);
}

TEST(SpsaSchedule, TheLastPairIsPlayedAtCEndAndRunsAtREnd) {
  SpsaParam p;
  p.c_end = 0.07;
  p.r_end = 0.0025;
  for (uint64_t n : {1ull, 100ull, 10000ull, 30000ull}) {
    const SpsaStep last = spsa_step(p, n, n);
    EXPECT_NEAR(last.c, p.c_end, 1e-12 * p.c_end) << n;
    EXPECT_NEAR(last.a / (last.c * last.c), p.r_end, 1e-12 * p.r_end) << n;
    // Pair 1 perturbs by c = C_END · N^0.101, and steps shrink as k grows.
    EXPECT_NEAR(spsa_step(p, n, 1).c, p.c_end * std::pow(double(n), 0.101), 1e-12);
    if (n > 1) {
      EXPECT_GT(spsa_step(p, n, 1).a, last.a);
    }
  }
  // Δ is ±1 for each value, fixed by the seed and the pair, and not always the same.
  const std::vector<int> d = spsa_delta(5, 17, 40);
  EXPECT_EQ(d, spsa_delta(5, 17, 40));
  int plus = 0;
  for (int x : d) {
    EXPECT_TRUE(x == 1 || x == -1);
    plus += x == 1;
  }
  EXPECT_GT(plus, 5);
  EXPECT_LT(plus, 35);
  EXPECT_NE(d, spsa_delta(5, 18, 40));
}

// A lane's multipliers moved together are one unit draw when the results have no
// relation to Δ (their noise draws are uncorrelated), and stand far out when the results
// follow the lane as a whole though each multiplier alone barely counts. Tempo is not a
// multiplier and is left out.
TEST(SpsaNoise, ALanesCommonMoveIsOneUnitDrawWithoutSignalAndFindsALaneWideOne) {
  std::vector<SpsaParam> params;
  for (const std::string& name : spsa_names()) {
    SpsaParam p;
    p.name = name;
    p.target = *spsa_target(name);
    p.min = -100;  // never clipped: the moves stay linear in the results
    p.max = 100;
    params.push_back(p);
  }
  const std::size_t n = params.size();
  constexpr uint64_t PAIRS = 300;
  constexpr int RUNS = 400;
  std::mt19937_64 rng(11);
  std::vector<double> null_z[2];
  for (int run = 0; run < RUNS; ++run) {
    const uint64_t seed = 1000 + run;
    std::vector<SpsaPairLine> random, lane_wide;
    for (uint64_t k = 1; k <= PAIRS; ++k) {
      random.push_back({k, PAIRS, static_cast<int>(rng() % 3), static_cast<int>(rng() % 3)});
      // θ+ wins both games when most middlegame multipliers were raised, loses both when
      // most were lowered.
      const std::vector<int> delta = spsa_delta(seed, k, n);
      int raised = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (!params[i].target.tempo && params[i].target.lane == 0) raised += delta[i];
      const int points = raised > 0 ? 2 : raised < 0 ? 0 : 1;
      lane_wide.push_back({k, PAIRS, points, points});
    }
    const std::vector<double> noise = spsa_noise(params, random);
    const std::vector<double> theta = spsa_trajectory(params, seed, random).back();
    for (int lane = 0; lane < 2; ++lane) {
      const SpsaLaneMove m = spsa_lane_move(params, theta, noise, lane);
      EXPECT_EQ(m.count, 18);
      null_z[lane].push_back(m.z);
    }
    if (run < 5) {
      const std::vector<double> signal_noise = spsa_noise(params, lane_wide);
      const std::vector<double> signal_theta = spsa_trajectory(params, seed, lane_wide).back();
      EXPECT_GT(spsa_lane_move(params, signal_theta, signal_noise, 0).z, 6.0) << run;
      EXPECT_LT(std::abs(spsa_lane_move(params, signal_theta, signal_noise, 1).z), 4.0) << run;
    }
  }
  for (int lane = 0; lane < 2; ++lane) {
    double mean = 0, square = 0;
    for (double z : null_z[lane]) mean += z / RUNS;
    for (double z : null_z[lane]) square += (z - mean) * (z - mean) / (RUNS - 1);
    EXPECT_LT(std::abs(mean), 0.2) << lane;
    EXPECT_GT(square, 0.75) << lane;
    EXPECT_LT(square, 1.3) << lane;
  }
  EXPECT_EQ(spsa_lane_move({}, {}, {}, 0).count, 0);
}

// Each lane multiplier scales exactly the weights its group's terms read: with one
// lane at 0, that group's trace sums vanish in that lane and every other sum keeps its
// bits.
TEST(SpsaWeights, EachMultiplierScalesExactlyItsGroupsLane) {
  std::unique_ptr<Engine> base = load_engine(std::string(ORVANE_SOURCE_DIR) + "/eval");
  std::vector<Board> boards;
  std::mt19937_64 random(11);
  const char* starts[] = {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
                          "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -", "2r3k1/1P3ppp/8/4R3/8/8/5PPP/6K1 w - -"};
  for (int g = 0; g < 40; ++g) {
    Board b = parse_fen(starts[g % 4], *base);
    for (int ply = 0; ply < 80; ++ply) {
      const std::vector<Move> moves = legal_moves(b);
      if (moves.empty()) break;
      boards.push_back(b);
      make_move(b, moves[random() % moves.size()]);
    }
  }
  const auto traces = [&](const Engine& engine) {
    std::vector<TraceSink> out;
    for (Board b : boards) {
      b.engine = &engine;
      TraceSink t;
      add_terms(b, t);
      out.push_back(t);
    }
    return out;
  };
  const std::vector<TraceSink> before = traces(*base);
  const auto bits = [](float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
  };
  for (int group = 0; group < TERM_GROUPS; ++group)
    for (int lane = 0; lane < 2; ++lane) {
      SpsaParam p;
      p.target = {false, group, lane};
      const auto scaled = std::make_unique<Weights>(apply_theta(*base->weights, {p}, {0.0}));
      std::unique_ptr<Engine> engine = make_engine(scaled.get());
      const std::vector<TraceSink> after = traces(*engine);
      bool read = false;
      for (std::size_t i = 0; i < boards.size(); ++i)
        for (int side = 0; side < 2; ++side)
          for (int g = 0; g < TERM_GROUPS; ++g) {
            const Unit was = before[i].sums[side][g], now = after[i].sums[side][g];
            const float was_lane = lane == 0 ? was.mg : was.eg, now_lane = lane == 0 ? now.mg : now.eg;
            const float other_was = lane == 0 ? was.eg : was.mg, other_now = lane == 0 ? now.eg : now.mg;
            ASSERT_EQ(bits(other_was), bits(other_now)) << term_group_name(TermGroup(g));
            // Both kings read the king's material entry, which so cancels; it is the bishop
            // pair's, the one term it counts in.
            const Unit king = base->weights->material[King];
            if (g == group) {
              const float left = g == static_cast<int>(TermGroup::Material) ? (lane == 0 ? king.mg : king.eg) : 0.0f;
              ASSERT_EQ(now_lane, left) << term_group_name(TermGroup(g)) << " lane " << lane;
              read |= was_lane != left;
            } else if (group == static_cast<int>(TermGroup::BishopPair) && g == static_cast<int>(TermGroup::Material)) {
              const Unit net_was = before[i].sums[White][g] - before[i].sums[Black][g];
              const Unit net_now = after[i].sums[White][g] - after[i].sums[Black][g];
              ASSERT_NEAR(lane == 0 ? net_now.mg : net_now.eg, lane == 0 ? net_was.mg : net_was.eg, 1e-5);
            } else {
              ASSERT_EQ(bits(was_lane), bits(now_lane))
                  << term_group_name(TermGroup(group)) << " changed " << term_group_name(TermGroup(g));
            }
          }
      EXPECT_TRUE(read) << "no position reads " << term_group_name(TermGroup(group)) << " lane " << lane;
    }
  // Every Unit before the imbalance table belongs to a group; the rest to none.
  const std::vector<int8_t>& groups = unit_groups();
  const std::size_t imbalance = offsetof(Weights, imbalance) / sizeof(Unit);
  for (std::size_t u = 0; u < groups.size(); ++u) EXPECT_EQ(groups[u] >= 0, u < imbalance) << u;
  // Tempo is set, not scaled.
  SpsaParam tempo;
  tempo.target = {true, 0, 1};
  EXPECT_EQ(apply_theta(*base->weights, {tempo}, {0.25}).tempo.eg, 0.25f);
}

// A synthetic objective: each side's strength is −7.5 · Σ ((θᵢ − optᵢ) / 0.3)² Elo, and a game
// is won, drawn or lost with the probabilities of the two strengths (draws 40%), drawn
// from the game's seed. Effects near the start are a few Elo per C_END.
std::optional<int> synthetic_game(const SpsaGame& g, const std::vector<double>& optimum, bool slow) {
  const auto elo = [&](const std::vector<double>& theta) {
    double sum = 0;
    for (std::size_t i = 0; i < theta.size(); ++i) sum += (theta[i] - optimum[i]) * (theta[i] - optimum[i]) / 0.09;
    return -7.5 * sum;
  };
  const double diff = elo(g.plus) - elo(g.minus);  // + side's view
  const double expected = 1.0 / (1.0 + std::pow(10.0, -diff / 400.0));
  const double draw = 0.4;
  const double win = expected - draw / 2;
  Random random(g.seed);
  const double u = random.uniform();
  if (slow) std::this_thread::sleep_for(std::chrono::microseconds(random.below(200)));
  return u < win ? 2 : u < win + draw ? 1 : 0;
}

std::vector<SpsaParam> synthetic_params() {
  std::vector<SpsaParam> params(3);
  const char* names[] = {"mobility.mg", "king_zone.mg", "threats.eg"};
  for (int i = 0; i < 3; ++i) {
    params[i].name = names[i];
    params[i].target = *spsa_target(names[i]);
    params[i].start = 1.0;
    params[i].min = 0.0;
    params[i].max = 2.0;
    params[i].c_end = 0.05;
    params[i].r_end = 0.004;
  }
  return params;
}

SpsaConfig synthetic_config(const std::string& log, uint64_t pairs, unsigned concurrency) {
  SpsaConfig c;
  c.params = synthetic_params();
  c.pairs = pairs;
  c.lag = 8;
  c.concurrency = concurrency;
  c.seed = 77;
  c.log_path = log;
  c.game_settings = {{"games", "synthetic"}};
  return c;
}

TEST(SpsaRun, ThetaClimbsANoisyObjectiveAndTheTrajectoryIgnoresTheFinishingOrder) {
  TempDir dir;
  const std::vector<double> optimum = {1.3, 0.7, 1.0};
  std::atomic<bool> stop{false};
  const SpsaResult one = run_spsa(
      synthetic_config((dir.path / "one.log").string(), 60000, 1),
      [&](const SpsaGame& g, const std::atomic<bool>&) { return synthetic_game(g, optimum, false); }, stop,
      [](const SpsaProgress&) {});
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_EQ(one.lines.size(), 60000u);
  const std::vector<double>& theta = one.history.back();
  EXPECT_GT(theta[0], 1.15);
  EXPECT_LT(theta[1], 0.85);
  EXPECT_NEAR(theta[2], 1.0, 0.2);
  // The moves toward the optimum stand well out of the noise.
  const std::vector<double> noise = spsa_noise(synthetic_params(), one.lines);
  EXPECT_GT((theta[0] - 1.0) / noise[0], 2.0);
  EXPECT_LT((theta[1] - 1.0) / noise[1], -2.0);
  // Replaying the log's results gives the same trajectory.
  EXPECT_EQ(spsa_trajectory(synthetic_params(), 77, one.lines), one.history);

  // Six workers whose games finish in another order move θ along the path of one.
  const SpsaResult single = run_spsa(
      synthetic_config((dir.path / "single.log").string(), 600, 1),
      [&](const SpsaGame& g, const std::atomic<bool>&) { return synthetic_game(g, optimum, false); }, stop,
      [](const SpsaProgress&) {});
  const SpsaResult many = run_spsa(
      synthetic_config((dir.path / "many.log").string(), 600, 6),
      [&](const SpsaGame& g, const std::atomic<bool>&) { return synthetic_game(g, optimum, true); }, stop,
      [](const SpsaProgress&) {});
  ASSERT_TRUE(many.ok) << many.error;
  EXPECT_EQ(single.history, many.history) << "the same seed and N must give the same trajectory";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SpsaRun, AStoppedAndTornRunResumesToTheRunNeverStoppedAndChangedSettingsAreRefused) {
  TempDir dir;
  const std::vector<double> optimum = {1.3, 0.7, 1.0};
  // A game ends unfinished once the run is stopped, or once `killed` is set: then no game
  // finishes, as when the process dies.
  std::atomic<bool> killed{false};
  const auto game = [&](const SpsaGame& g, const std::atomic<bool>& stop) -> std::optional<int> {
    if (stop || killed) return std::nullopt;
    return synthetic_game(g, optimum, true);
  };
  std::atomic<bool> never{false};
  const SpsaResult whole = run_spsa(synthetic_config((dir.path / "whole.log").string(), 300, 4), game, never, [](auto&) {});
  ASSERT_TRUE(whole.ok) << whole.error;

  // Stopped after about 100 pairs, then the last line torn as a kill in a write leaves it.
  const std::string log = (dir.path / "cut.log").string();
  std::atomic<bool> stop{false};
  const SpsaResult first = run_spsa(synthetic_config(log, 300, 4), game, stop, [&](const SpsaProgress& p) {
    if (p.applied >= 100) killed = stop = true;
  });
  killed = false;
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.interrupted);
  EXPECT_LT(first.lines.size(), 300u);
  std::string text = read_file(log);
  std::filesystem::resize_file(log, text.size() - 3);

  // A new run on the log is refused, and so is a resume with another setting, by name.
  SpsaResult refused = run_spsa(synthetic_config(log, 300, 4), game, never, [](auto&) {});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("exists"), std::string::npos) << refused.error;
  SpsaConfig other = synthetic_config(log, 300, 4);
  other.resume = true;
  other.lag = 9;
  refused = run_spsa(other, game, never, [](auto&) {});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("lag"), std::string::npos) << refused.error;
  other = synthetic_config(log, 300, 4);
  other.resume = true;
  other.params[1].c_end = 0.06;
  refused = run_spsa(other, game, never, [](auto&) {});
  EXPECT_NE(refused.error.find("param-king_zone.mg"), std::string::npos) << refused.error;

  // The resume, at another concurrency, ends where the run never stopped ended.
  SpsaConfig again = synthetic_config(log, 300, 2);
  again.resume = true;
  const SpsaResult resumed = run_spsa(again, game, never, [](auto&) {});
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_GT(resumed.pairs_from_log, 90u);
  EXPECT_EQ(resumed.history, whole.history);
  // Each pair is in the log once.
  const std::string lines = read_file(log), whole_lines = read_file((dir.path / "whole.log").string());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), std::count(whole_lines.begin(), whole_lines.end(), '\n'));

  // A longer schedule goes on from the counted pairs, which keep the schedule they were
  // played by.
  again.pairs = 400;
  const SpsaResult longer = run_spsa(again, game, never, [](auto&) {});
  ASSERT_TRUE(longer.ok) << longer.error;
  ASSERT_EQ(longer.lines.size(), 400u);
  EXPECT_EQ(std::vector<std::vector<double>>(longer.history.begin(), longer.history.begin() + 301), whole.history);
  EXPECT_EQ(longer.lines[299].schedule, 300u);
  EXPECT_EQ(longer.lines[300].schedule, 400u);
}

}  // namespace

namespace {

// The command end to end at depth 1: its outputs, the file's error with its line, the
// refusal of a changed setting, and a resume that only writes the outputs again.
TEST(SpsaCommand, WritesTheTunedWeightsAndTheirTableAndResumes) {
  TempDir dir;
  pipe_run::put_weights(dir.path);
  pipe_run::write_file(dir.path / "openings.epd",
                       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
                       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n");
  pipe_run::write_file(dir.path / "params.txt",
                       "mobility.mg, float, 1, 0, 2, 0.2, 0.002\ntempo.eg, float, 0.05, -0.2, 0.3, 0.05, 0.002\n");
  pipe_run::write_file(dir.path / "bad.txt", "mobility.mg, float, 1, 0, 2, 0.2, 0.002\nmobility.mx, float, 1, 0, 2, 0.2, 0.002\n");
  const std::vector<std::string> run = {ORVANE_DEV_BINARY, "spsa", "--params", "params.txt", "--out", "out/t.eval",
                                        "--depth", "1", "--pairs", "6", "--openings", "openings.epd",
                                        "--concurrency", "3", "--lag", "2"};
  pipe_run::RunResult r = pipe_run::run(run, dir.path, "", std::chrono::seconds(60));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("6 of 6 pairs counted"), std::string::npos) << r.out;
  // The last pair is played at C_END and steps at R_END.
  EXPECT_NE(r.out.find("0.200000   0.002000"), std::string::npos) << r.out;
  EXPECT_EQ(std::filesystem::file_size(dir.path / "out/t.eval"), pipe_run::WEIGHTS_BYTES);
  const std::string csv = read_file((dir.path / "out/t.eval.csv").string());
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "pair,mobility.mg,tempo.eg");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 8);  // the header, θ at the start and after each pair
  EXPECT_TRUE(std::filesystem::exists(dir.path / "out/t.eval.svg"));

  r = pipe_run::run(run, dir.path, "", std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("exists (resume the run to continue it)"), std::string::npos) << r.err;
  std::vector<std::string> other = run;
  other.push_back("--resume");
  other[7] = "2";  // --depth
  r = pipe_run::run(other, dir.path, "", std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("limit"), std::string::npos) << r.err;

  // Every pair is in the log: a resume plays nothing and writes the same outputs.
  std::vector<std::string> again = run;
  again.push_back("--resume");
  std::filesystem::remove(dir.path / "out/t.eval.csv");
  r = pipe_run::run(again, dir.path, "", std::chrono::seconds(60));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("6 from out/t.eval.log"), std::string::npos) << r.out;
  EXPECT_EQ(read_file((dir.path / "out/t.eval.csv").string()), csv);

  std::vector<std::string> bad = run;
  bad[3] = "bad.txt";
  r = pipe_run::run(bad, dir.path, "", std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("bad.txt: line 2: 'mobility.mx' names no value"), std::string::npos) << r.err;
}

}  // namespace

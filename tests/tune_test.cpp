#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/eval/initial.h"
#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"
#include "play/data.h"
#include "tune/data_set.h"
#include "tune/features.h"
#include "tune/model.h"
#include "tune/tuner.h"
#include "uci/pipe.h"

namespace {

using pipe_run::TempDir;

// An engine block of its own, whose weights the test may change.
struct TunerEngine {
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  std::unique_ptr<Weights> weights = std::make_unique<Weights>();
  TunerEngine() {
    build_tables(engine->tables);
    engine->weights = weights.get();
  }
  float* values() { return reinterpret_cast<float*>(weights.get()); }
};

constexpr const char* STARTS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
    // Drawish material: opposite bishops, a lone minor, one pawn against a piece.
    "8/5p2/4k3/3p4/2BP4/3K4/5b2/8 w - -",
    "4k3/8/8/8/3N4/8/8/4K3 w - -",
    "4k3/8/3n4/8/8/8/4P3/4K3 b - -",
    "4k3/8/8/8/8/8/8/R3K3 w - -",
};

// Positions of random games from varied starts, checks left out (the data has none).
std::vector<Board> random_positions(const Engine& engine, int games, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Board> boards;
  for (int g = 0; g < games; ++g) {
    Board b = parse_fen(STARTS[g % std::size(STARTS)], engine);
    for (int ply = 0; ply < 120; ++ply) {
      const std::vector<Move> moves = legal_moves(b);
      if (moves.empty()) break;
      if (!check_info(b).in_check()) boards.push_back(b);
      make_move(b, moves[random() % moves.size()]);
    }
  }
  return boards;
}

// A data file of random games, scored by `scorer`'s static evaluation (White's view),
// each game's result following the sign of its last score.
void write_games(const std::string& path, const Engine& scorer, int games, uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::mt19937_64 random(seed);
  for (int g = 0; g < games; ++g) {
    Board b = parse_fen(STARTS[g % 3], scorer);
    std::vector<Board> seen;
    for (int ply = 0; ply < 100; ++ply) {
      const std::vector<Move> moves = legal_moves(b);
      if (moves.empty()) break;
      if (!check_info(b).in_check()) seen.push_back(b);
      make_move(b, moves[random() % moves.size()]);
    }
    std::vector<int16_t> scores;
    for (const Board& s : seen) scores.push_back(static_cast<int16_t>(s.side_to_move == White ? compute_score(s) : -compute_score(s)));
    const int last = scores.empty() ? 0 : scores.back();
    const GameResult result = last > 100 ? GameResult::WhiteWins : last < -100 ? GameResult::BlackWins : GameResult::Draw;
    std::vector<DataRecord> records;
    for (std::size_t i = 0; i < seen.size(); ++i)
      records.push_back(pack_record(seen[i], {scores[i], result, static_cast<uint32_t>(g), static_cast<int>(i), 100,
                                              i + 1 == seen.size()}));
    ASSERT_TRUE(append_records(file, records));
  }
  std::fclose(file);
}

std::vector<DataRecord> records_of(const std::string& path) {
  std::string error;
  std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
  EXPECT_TRUE(records) << error;
  return records.value_or(std::vector<DataRecord>{});
}

void write_records(const std::string& path, const std::vector<DataRecord>& records) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(append_records(f, records));
  std::fclose(f);
}

// The games of `records` split at their last-of-game flags.
std::vector<std::vector<DataRecord>> games_of(const std::vector<DataRecord>& records) {
  std::vector<std::vector<DataRecord>> games(1);
  for (const DataRecord& r : records) {
    games.back().push_back(r);
    if (record_is_last_of_game(r)) games.emplace_back();
  }
  games.pop_back();
  return games;
}

// The games of `from` in reverse order, as threads finishing in another order write
// them, in two files.
void write_reordered(const std::string& from, const std::string& first, const std::string& second) {
  std::vector<std::vector<DataRecord>> games = games_of(records_of(from));
  std::reverse(games.begin(), games.end());
  std::vector<DataRecord> halves[2];
  for (std::size_t g = 0; g < games.size(); ++g)
    halves[2 * g >= games.size()].insert(halves[2 * g >= games.size()].end(), games[g].begin(), games[g].end());
  write_records(first, halves[0]);
  write_records(second, halves[1]);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> file_values(const std::string& path) {
  const std::unique_ptr<const Weights> w(load_weights_from(path));
  const float* v = reinterpret_cast<const float*>(w.get());
  return {v, v + WEIGHT_VALUES};
}

// Where a table's first value lies in the file's values.
#define VALUE_OF(member) (offsetof(Weights, member) / sizeof(float))

TEST(TuneFeatures, ReproduceTheEvaluationWithRandomWeights) {
  TunerEngine e;
  const std::vector<Board> boards = random_positions(*e.engine, 40, 7);
  ASSERT_GT(boards.size(), 2000u);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<float> weight(-0.4f, 0.4f), factor(0.05f, 1.0f);
  FeatureSink sink(*e.weights);
  PositionTerms terms;
  std::set<int> rules_seen;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < WEIGHT_VALUES; ++i) e.values()[i] = weight(random);
    e.weights->scale = {1.0f, 1.0f};
    for (float& f : e.weights->draw_scale) f = factor(random);
    for (const Board& b : boards) {
      extract_terms(b, sink, terms);
      float blended;
      const float value = white_value(terms, e.values(), blended);
      const int white = static_cast<int>(std::clamp(std::round(value), -9000.0f, 9000.0f));
      const int engine_white = b.side_to_move == White ? compute_score(b) : -compute_score(b);
      ASSERT_LE(std::abs(white - engine_white), 1) << "round " << round << ", value " << value;
      rules_seen.insert(static_cast<int>(rule_for(terms, blended)));
    }
  }
  // Every drawish rule and the plain case took part.
  EXPECT_EQ(rules_seen.size(), 5u);
}

TEST(TuneFeatures, GradientMatchesDifferences) {
  TunerEngine e;
  std::unique_ptr<Weights> start = initial_weights();
  *e.weights = *start;
  for (float& f : e.weights->draw_scale) f = 0.5f;
  const std::vector<Board> boards = random_positions(*e.engine, 7, 3);
  FeatureSink sink(*e.weights);
  PositionTerms terms;
  std::vector<float> gradient(WEIGHT_VALUES);
  int checked = 0;
  for (std::size_t n = 0; n < boards.size(); n += 37) {
    extract_terms(boards[n], sink, terms);
    float blended;
    white_value(terms, e.values(), blended);
    std::fill(gradient.begin(), gradient.end(), 0.0f);
    add_value_gradient(terms, e.values(), blended, 1.0f, gradient.data());
    std::vector<std::size_t> probes = {2 * terms.features[0].index, 2 * terms.features.back().index + 1,
                                       2 * terms.features[terms.features.size() / 2].index};
    for (std::size_t i = DRAW_SCALE_VALUE; i < WEIGHT_VALUES; ++i) probes.push_back(i);
    for (std::size_t i : probes) {
      const float keep = e.values()[i];
      const float step = 0.1f;  // the value is linear in each weight
      float ignored;
      e.values()[i] = keep + step;
      const float up = white_value(terms, e.values(), ignored);
      e.values()[i] = keep - step;
      const float down = white_value(terms, e.values(), ignored);
      e.values()[i] = keep;
      if ((up >= 0) != (down >= 0)) continue;  // the drawish factor switched sides
      EXPECT_NEAR(gradient[i], (up - down) / (2 * step), 0.02f + 1e-3f * std::fabs(gradient[i])) << "value " << i;
      ++checked;
    }
  }
  EXPECT_GT(checked, 60);
}

TEST(TuneModel, BucketTablesAreABasePlusCorrections) {
  std::vector<float> start(WEIGHT_VALUES);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
  for (float& v : start) v = weight(random);
  TunerModel m = make_model(start);
  std::vector<float> values(WEIGHT_VALUES);
  effective_values(m, 0, WEIGHT_VALUES, values.data());
  for (std::size_t i = 0; i < WEIGHT_VALUES; ++i) ASSERT_NEAR(values[i], start[i], 1e-5f) << i;

  // A gradient on one bucket's entry moves that entry most, the same entry of every
  // other bucket through the base, and nothing held fixed or outside the row.
  const std::size_t row = VALUE_OF(king_zone) + 3 * BUCKET_ROW_VALUES + 100;  // bucket 3
  const std::size_t other = VALUE_OF(king_zone) + 9 * BUCKET_ROW_VALUES + 100;
  const std::size_t held = VALUE_OF(king_zone) + 12 * BUCKET_ROW_VALUES + 100;
  const std::size_t plain = VALUE_OF(mobility) + 7;
  m.fixed[held] = 1;
  EXPECT_EQ(base_of(row), base_of(other));
  EXPECT_EQ(base_of(plain), -1);
  std::vector<float> gradient(WEIGHT_VALUES, 0.0f);
  gradient[row] = 1.0f;
  AdamSettings adam;
  adam.correction_l2 = 0;
  m.steps = 1;
  step_bases(m, adam, gradient.data());
  adam_step(m, adam, gradient.data(), 0, WEIGHT_VALUES);
  effective_values(m, 0, WEIGHT_VALUES, values.data());
  EXPECT_NEAR(values[row], start[row] - 2 * adam.rate, 1e-5f);
  EXPECT_NEAR(values[other], start[other] - adam.rate, 1e-5f);
  EXPECT_EQ(values[held], start[held]);
  EXPECT_NEAR(values[plain], start[plain], 1e-6f);

  // Without data the pull brings a correction back toward the shared base.
  adam.correction_l2 = 1.0f;
  adam.rate = 0.01f;
  std::fill(gradient.begin(), gradient.end(), 0.0f);
  const float before = std::fabs(m.parameters[other]);
  for (int i = 0; i < 200; ++i) {
    ++m.steps;
    adam_step(m, adam, gradient.data(), 0, WEIGHT_VALUES);
  }
  EXPECT_LT(std::fabs(m.parameters[other]), before / 2);
}

TEST(TuneData, ValidationShareHoldsWholeGamesAndDropsATornOne) {
  TempDir dir;
  TunerEngine e;
  *e.weights = *initial_weights();
  const std::string path = (dir.path / "games.bin").string();
  write_games(path, *e.engine, 60, 1);
  std::vector<DataRecord> whole = records_of(path);
  // A game cut short by a stopped writer: its records lack the last-of-game flag.
  whole.resize(whole.size() - 3);
  write_records(path, whole);

  std::string error;
  const auto data = load_training_data({path}, 0.3, 1, error);
  ASSERT_TRUE(data) << error;
  std::set<uint32_t> training_games, validation_games;
  for (const DataRecord& r : data->training) training_games.insert(record_game(r));
  for (const DataRecord& r : data->validation) validation_games.insert(record_game(r));
  for (uint32_t g : validation_games) EXPECT_FALSE(training_games.count(g)) << g;
  EXPECT_FALSE(training_games.count(59) || validation_games.count(59));
  EXPECT_EQ(training_games.size() + validation_games.size(), 59u);
  EXPECT_EQ(data->games, 59u);
  EXPECT_GE(validation_games.size(), 8u);
  EXPECT_LE(validation_games.size(), 30u);
  EXPECT_FALSE(load_training_data({(dir.path / "missing.bin").string()}, 0.1, 1, error));
  EXPECT_NE(error.find("missing.bin"), std::string::npos);
}

bool same_records(const std::vector<DataRecord>& a, const std::vector<DataRecord>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(DataRecord)) == 0;
}

// A game read twice is one game: parts beside their joined copy, the same games in
// another order or under other numbers all give exactly the data of the parts alone.
TEST(TuneData, EveryGameOnceInOneShareWhateverFilesItComesIn) {
  TempDir dir;
  TunerEngine e;
  *e.weights = *initial_weights();
  const auto at = [&](const char* name) { return (dir.path / name).string(); };
  write_games(at("part-1.bin"), *e.engine, 30, 1);
  write_games(at("part-2.bin"), *e.engine, 30, 2);
  std::vector<DataRecord> joined = records_of(at("part-1.bin"));
  const std::vector<DataRecord> second = records_of(at("part-2.bin"));
  joined.insert(joined.end(), second.begin(), second.end());
  write_records(at("all.bin"), joined);
  write_reordered(at("all.bin"), at("late-1.bin"), at("late-2.bin"));
  std::vector<DataRecord> renumbered = records_of(at("part-1.bin"));
  for (DataRecord& r : renumbered) r.game[2] ^= 0x40;
  write_records(at("renumbered.bin"), renumbered);

  std::string error;
  const auto parts = load_training_data({at("part-1.bin"), at("part-2.bin")}, 0.3, 1, error);
  ASSERT_TRUE(parts) << error;
  EXPECT_EQ(parts->copied_games, 0u);
  ASSERT_GT(parts->validation.size(), 0u);
  const struct {
    std::vector<std::string> files;
    uint64_t copied_games;
  } cases[] = {
      {{at("part-1.bin"), at("part-2.bin"), at("all.bin")}, 60},
      {{at("all.bin")}, 0},
      {{at("part-2.bin"), at("part-1.bin")}, 0},
      {{at("late-1.bin"), at("late-2.bin")}, 0},
      {{at("part-1.bin"), at("renumbered.bin"), at("part-2.bin")}, 30},
  };
  for (const auto& c : cases) {
    const auto data = load_training_data(c.files, 0.3, 1, error);
    ASSERT_TRUE(data) << error;
    EXPECT_EQ(data->copied_games, c.copied_games) << c.files.size() << " files from " << c.files[0];
    EXPECT_TRUE(same_records(data->training, parts->training)) << c.files[0];
    EXPECT_TRUE(same_records(data->validation, parts->validation)) << c.files[0];
    EXPECT_EQ(data->contents, parts->contents) << c.files[0];
  }
  const auto joined_too = load_training_data({at("part-1.bin"), at("part-2.bin"), at("all.bin")}, 0.3, 1, error);
  ASSERT_TRUE(joined_too);
  EXPECT_EQ(joined_too->files[2].copies, joined.size());
  // No game of the validation share is also one of the training share.
  std::set<uint64_t> training;
  for (const auto& game : games_of(joined_too->training)) training.insert(game_hash(game));
  for (const auto& game : games_of(joined_too->validation)) EXPECT_FALSE(training.count(game_hash(game)));
  // Another seed draws another split of the same games.
  const auto reseeded = load_training_data({at("part-1.bin"), at("part-2.bin")}, 0.3, 2, error);
  ASSERT_TRUE(reseeded);
  EXPECT_FALSE(same_records(reseeded->validation, parts->validation));
}

// A file cut in the middle of a game with another file joined after it: the torn game
// is left out rather than merged into the next one, so every game of the whole file is
// known as a copy and no game lands in both shares. The torn game of the first case has
// the number of the game after it, that of the second another one.
TEST(TuneData, ATornFileJoinedToAWholeOneGivesEveryGameOnce) {
  TempDir dir;
  TunerEngine e;
  *e.weights = *initial_weights();
  const auto at = [&](const char* name) { return (dir.path / name).string(); };
  write_games(at("gen1.bin"), *e.engine, 30, 1);
  write_games(at("gen2.bin"), *e.engine, 30, 2);
  const std::vector<DataRecord> first = records_of(at("gen1.bin")), second = records_of(at("gen2.bin"));
  const std::vector<std::vector<DataRecord>> games = games_of(first);
  ASSERT_EQ(record_game(second[0]), 0u);
  for (const std::size_t torn_game : {std::size_t{0}, std::size_t{5}}) {
    std::size_t cut = games[torn_game].size() / 2;
    for (std::size_t g = 0; g < torn_game; ++g) cut += games[g].size();
    std::vector<DataRecord> joined(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(cut));
    joined.insert(joined.end(), second.begin(), second.end());
    write_records(at("joined.bin"), joined);

    std::string error;
    const auto data = load_training_data({at("joined.bin"), at("gen2.bin")}, 0.3, 1, error);
    ASSERT_TRUE(data) << error;
    EXPECT_EQ(data->games, 30 + torn_game) << torn_game;
    EXPECT_EQ(data->copied_games, 30u) << torn_game;
    EXPECT_EQ(data->files[0].torn, games[torn_game].size() / 2) << torn_game;
    std::set<uint64_t> training;
    for (const auto& game : games_of(data->training)) training.insert(game_hash(game));
    for (const auto& game : games_of(data->validation)) EXPECT_FALSE(training.count(game_hash(game))) << torn_game;
  }
}

TEST(TuneK, FitFindsTheScaleOfTheResults) {
  std::mt19937_64 random(2);
  std::uniform_real_distribution<float> eval(-600.0f, 600.0f), draw(0.0f, 1.0f);
  std::vector<float> evals, results;
  const double k = 0.006;
  for (int i = 0; i < 200000; ++i) {
    evals.push_back(eval(random));
    results.push_back(draw(random) < 1.0 / (1.0 + std::exp(-k * evals.back())) ? 1.0f : 0.0f);
  }
  EXPECT_NEAR(fit_k(evals, results), k, k * 0.05);
  EXPECT_LT(result_error(evals, results, k), result_error(evals, results, 2 * k));
}

// A small run: data scored by weights whose knight is worth 120 cp more than the start's.
class TuneRun : public testing::Test {
 protected:
  void SetUp() override {
    TunerEngine truth;
    *truth.weights = *initial_weights();
    truth.weights->material[Knight] += Unit{0.8f, 0.8f};
    data_ = (dir_.path / "games.bin").string();
    write_games(data_, *truth.engine, 150, 9);
    init_ = (dir_.path / "start.eval").string();
    ASSERT_TRUE(write_weights_file(init_, *initial_weights()));
  }

  TuneSettings settings(const std::string& out, int epochs) const {
    TuneSettings s;
    s.data = {data_};
    s.out = (dir_.path / out).string();
    s.init = init_;
    s.epochs = epochs;
    s.lambda = 0.0;  // the scores carry the knight's value
    s.threads = 2;
    s.batch = 512;
    s.adam.rate = 0.01f;
    // On so few games the king-bucket corrections would take up the knight's value
    // unless pulled toward their base.
    s.adam.correction_l2 = 1e-4f;
    s.patience = 100;
    return s;
  }

  // The rows the run reports; the stop flag is set once epoch `stop_after` is written.
  std::vector<EpochRow> run(const TuneSettings& s, TuneResult* result = nullptr, int stop_after = -1) {
    std::vector<EpochRow> rows;
    std::atomic<bool> stop{false};
    TuneCallbacks cb;
    cb.epoch = [&](const EpochRow& row, bool) {
      rows.push_back(row);
      if (row.epoch == stop_after) stop = true;
    };
    const TuneResult r = run_tuning(s, cb, &stop);
    EXPECT_TRUE(r.ok) << r.error;
    if (result) *result = r;
    return rows;
  }

  std::string at(const char* name) const { return (dir_.path / name).string(); }

  TempDir dir_;
  std::string data_;
  std::string init_;
};

TEST_F(TuneRun, LearnsTheDataAndKeepsWhatItCannotFit) {
  TuneSettings s = settings("tuned.eval", 3);
  // OUT is replaced whole through a rename, never rewritten in place: a link to the file
  // that stood there keeps its bytes. (A resume without a checkpoint starts a new run
  // over an OUT left by a stop before the first checkpoint.)
  s.resume = true;
  pipe_run::write_file(s.out, "old");
  std::filesystem::create_hard_link(s.out, at("old.eval"));
  const std::vector<EpochRow> rows = run(s);
  EXPECT_EQ(file_bytes(at("old.eval")), "old");
  EXPECT_FALSE(std::filesystem::exists(s.out + ".tmp"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_LT(rows.back().validation, rows.front().validation * 0.8);
  EXPECT_EQ(file_bytes(s.out).size(), WEIGHTS_FILE_BYTES);
  const std::vector<float> start = file_values(init_), tuned = file_values(s.out);
  EXPECT_GT(tuned[VALUE_OF(material) + 2 * Knight], start[VALUE_OF(material) + 2 * Knight] + 0.15f);
  // Scale and the draw factors are kept, as is every value no position reads (a pawn on
  // its first rank) and every imbalance entry with fewer positions than the minimum.
  for (std::size_t i : {VALUE_OF(scale), VALUE_OF(scale) + 1, VALUE_OF(draw_scale), VALUE_OF(draw_scale) + 3,
                        VALUE_OF(pst) + 0, VALUE_OF(pst) + 1, VALUE_OF(own_king_pst) + 0})
    EXPECT_EQ(tuned[i], start[i]) << i;
  int imbalance_changed = 0;
  for (std::size_t i = VALUE_OF(imbalance); i < VALUE_OF(tempo); ++i) imbalance_changed += tuned[i] != start[i];
  EXPECT_GT(imbalance_changed, 0);
  EXPECT_LT(imbalance_changed, 200);

  const std::string csv = file_bytes(loss_csv_path(s.out));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
  EXPECT_EQ(csv.rfind("epoch,training_loss,validation_loss,seconds\n0,", 0), 0u);
  const std::string svg = file_bytes(loss_svg_path(s.out));
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
}

TEST_F(TuneRun, AStoppedRunResumesToTheWeightsOfAStraightOne) {
  run(settings("straight.eval", 2));
  TuneSettings first = settings("stopped.eval", 2);
  first.threads = 1;
  TuneResult stopped;
  run(first, &stopped, 1);
  EXPECT_TRUE(stopped.interrupted);
  EXPECT_EQ(stopped.epochs_done, 1u);
  const std::string csv_stopped = file_bytes(loss_csv_path(first.out));
  EXPECT_EQ(std::count(csv_stopped.begin(), csv_stopped.end(), '\n'), 3);

  // The resumed run reads the same games from other files in another order, and uses
  // another thread count: the checkpoint knows the data by its games, the games are taken
  // in the order of their hashes, and the gradient sums do not depend on how the work
  // was shared.
  write_reordered(data_, at("late-1.bin"), at("late-2.bin"));
  TuneSettings again = settings("stopped.eval", 2);
  again.data = {at("late-1.bin"), at("late-2.bin")};
  again.threads = 3;
  again.resume = true;
  const std::vector<EpochRow> rows = run(again);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].epoch, 2);
  EXPECT_EQ(file_bytes(again.out), file_bytes(at("straight.eval")));
  const std::string csv = file_bytes(loss_csv_path(again.out));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);

  // Other settings, or other games under the same names, are refused.
  const auto refused = [](const TuneSettings& s) {
    const TuneResult r = run_tuning(s, {});
    return !r.ok && r.error.find("checkpoint") != std::string::npos;
  };
  again.epochs = 3;
  TuneSettings other_lambda = again;
  other_lambda.lambda = 0.5;
  EXPECT_TRUE(refused(other_lambda));
  std::vector<DataRecord> changed = records_of(at("late-2.bin"));
  changed[5].score = static_cast<int16_t>(changed[5].score + 1);
  write_records(at("late-2.bin"), changed);
  EXPECT_TRUE(refused(again));
}

// A new run refuses to replace any file of an earlier one, naming it, before it reads
// the data; with --resume the same command continues.
TEST_F(TuneRun, ANewRunOverAnEarlierRunsFilesIsRefused) {
  TuneSettings s = settings("earlier.eval", 2);
  run(s);
  const std::vector<std::string> files = {s.out, checkpoint_path(s.out), loss_csv_path(s.out), loss_svg_path(s.out)};
  std::vector<std::string> bytes;
  for (const std::string& f : files) bytes.push_back(file_bytes(f));
  TuneSettings again = settings("earlier.eval", 1);
  again.adam.rate = 0.02f;
  const TuneResult r = run_tuning(again, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, s.out + ": exists (give --resume to continue it)");
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(file_bytes(files[i]), bytes[i]) << files[i];

  // Each companion alone is enough, and the refusal comes before the data are read.
  TuneSettings fresh = settings("fresh.eval", 1);
  fresh.data = {at("no-such-data.bin")};
  for (const std::string& companion :
       {checkpoint_path(fresh.out), loss_csv_path(fresh.out), loss_svg_path(fresh.out)}) {
    pipe_run::write_file(companion, "x");
    EXPECT_EQ(run_tuning(fresh, {}).error, companion + ": exists (give --resume to continue it)");
    std::filesystem::remove(companion);
  }

  s.epochs = 3;
  s.resume = true;
  TuneResult resumed;
  EXPECT_EQ(run(s, &resumed).size(), 1u);
  EXPECT_EQ(resumed.epochs_done, 3u);
}

// Each setting that shapes a run is recorded in the checkpoint, and a resume that
// changes one is refused naming it; more epochs are welcome.
TEST_F(TuneRun, AResumeUnderAnotherSettingIsRefusedNamingIt) {
  const TuneSettings s = settings("run.eval", 1);
  run(s);
  const std::string other_init = at("other.eval");
  std::unique_ptr<Weights> other = initial_weights();
  other->tempo = Unit{0.5f, 0.25f};
  ASSERT_TRUE(write_weights_file(other_init, *other));
  write_reordered(data_, at("half-1.bin"), at("half-2.bin"));

  const struct {
    const char* setting;
    void (*change)(TuneSettings&, const std::string& other_init, const std::string& half);
  } cases[] = {
      {"data", [](TuneSettings& t, const std::string&, const std::string& half) { t.data = {half}; }},
      {"init", [](TuneSettings& t, const std::string& other, const std::string&) { t.init = other; }},
      {"lambda", [](TuneSettings& t, const std::string&, const std::string&) { t.lambda = 0.3; }},
      {"validation", [](TuneSettings& t, const std::string&, const std::string&) { t.validation = 0.2; }},
      {"batch", [](TuneSettings& t, const std::string&, const std::string&) { t.batch = 1024; }},
      {"lr", [](TuneSettings& t, const std::string&, const std::string&) { t.adam.rate = 0.5f; }},
      {"lr-decay", [](TuneSettings& t, const std::string&, const std::string&) { t.rate_decay = 0.9; }},
      {"seed", [](TuneSettings& t, const std::string&, const std::string&) { t.seed = 2; }},
      {"split-seed", [](TuneSettings& t, const std::string&, const std::string&) { t.split_seed = 7; }},
      {"patience", [](TuneSettings& t, const std::string&, const std::string&) { t.patience = 4; }},
      {"bucket-l2", [](TuneSettings& t, const std::string&, const std::string&) { t.adam.correction_l2 = 3; }},
      {"imbalance-min", [](TuneSettings& t, const std::string&, const std::string&) { t.imbalance_min = 1; }},
      {"fit-draw-scale", [](TuneSettings& t, const std::string&, const std::string&) { t.fit_draw_scale = true; }},
      {"k", [](TuneSettings& t, const std::string&, const std::string&) { t.k = 0.02; }},
      {"adam", [](TuneSettings& t, const std::string&, const std::string&) { t.adam.beta2 = 0.99f; }},
  };
  TuneSettings longer = s;
  longer.epochs = 2;
  longer.resume = true;
  for (const auto& c : cases) {
    TuneSettings changed = longer;
    c.change(changed, other_init, at("half-1.bin"));
    const TuneResult r = run_tuning(changed, {});
    EXPECT_FALSE(r.ok) << c.setting;
    EXPECT_NE(r.error.find("checkpoint of another run: setting '" + std::string(c.setting) + "' differs"),
              std::string::npos)
        << c.setting << ": " << r.error;
  }
  TuneResult resumed;
  ASSERT_EQ(run(longer, &resumed).size(), 1u);
  EXPECT_EQ(resumed.epochs_done, 2u);

  // A checkpoint of the tuner before settings were recorded cannot be checked.
  std::string old = file_bytes(checkpoint_path(s.out));
  old[7] = '2';
  pipe_run::write_file(checkpoint_path(s.out), old);
  const TuneResult refused = run_tuning(longer, {});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("a checkpoint of an older tuner"), std::string::npos) << refused.error;
}

// Scores on another engine's scale (here twice ours, as a teacher's may be) get a K of
// their own with --fit-score-k, and then teach what the same scores on our scale teach;
// under the evaluation's K they would overstate every edge.
TEST_F(TuneRun, ATeachersScaleIsFittedApart) {
  std::vector<DataRecord> doubled = records_of(data_);
  for (DataRecord& r : doubled) r.score = static_cast<int16_t>(2 * r.score);
  write_records(at("doubled.bin"), doubled);
  const auto knight = [](const std::string& path) { return file_values(path)[VALUE_OF(material) + 2 * Knight]; };

  run(settings("plain.eval", 3));
  TuneSettings apart = settings("apart.eval", 3);
  apart.data = {at("doubled.bin")};
  apart.fit_score_k = true;
  run(apart);
  TuneSettings same = apart;
  same.out = at("same.eval");
  same.fit_score_k = false;
  run(same);
  const float start = file_values(init_)[VALUE_OF(material) + 2 * Knight];
  const float plain_gain = knight(at("plain.eval")) - start;
  EXPECT_NEAR(knight(at("apart.eval")) - start, plain_gain, 0.25f * plain_gain);
  EXPECT_GT(knight(at("same.eval")) - start, 1.5f * plain_gain);

  // The setting is part of the run: a resume that turns it off is refused.
  same.out = apart.out;
  same.epochs = 4;
  same.resume = true;
  const TuneResult r = run_tuning(same, {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("'score-k'"), std::string::npos) << r.error;
}

// --value-min holds every value that fewer training positions read: the knight's
// material, read by most positions, still moves at a minimum that holds most rarer
// values, and a minimum above every count holds the whole file. A resume under another
// minimum is refused.
TEST_F(TuneRun, ValuesReadByTooFewPositionsKeepTheirStart) {
  const std::vector<float> start = file_values(init_);
  const auto changed = [&](const std::string& path) {
    const std::vector<float> tuned = file_values(path);
    int n = 0;
    for (std::size_t i = 0; i < tuned.size(); ++i) n += tuned[i] != start[i];
    return n;
  };
  run(settings("all.eval", 2));
  TuneSettings some = settings("some.eval", 2);
  some.value_min = 300;
  run(some);
  TuneSettings none = settings("none.eval", 2);
  none.value_min = uint64_t{1} << 40;
  run(none);
  const std::size_t knight = VALUE_OF(material) + 2 * Knight;
  EXPECT_GT(file_values(at("some.eval"))[knight], start[knight] + 0.05f);
  EXPECT_GT(changed(at("some.eval")), 0);
  EXPECT_LT(changed(at("some.eval")), changed(at("all.eval")) / 2);
  EXPECT_EQ(changed(at("none.eval")), 0);

  some.epochs = 3;
  some.resume = true;
  some.value_min = 100;
  const TuneResult r = run_tuning(some, {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("'value-min' differs"), std::string::npos) << r.error;
}

// The training loss of an epoch is measured at the weights its last step left: with one
// batch an epoch, epoch 1's figure is the loss a run starting from epoch 1's weights
// sees first, not epoch 0's.
TEST_F(TuneRun, TheTrainingLossIsTakenAfterTheEpochsSteps) {
  TuneSettings s = settings("one-batch.eval", 1);
  s.batch = 1 << 20;
  s.validation = 0;  // the training loss decides, so OUT holds epoch 1's weights when it is lower
  s.k = 0.006;       // the second run must not fit a K of its own
  const std::vector<EpochRow> rows = run(s);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_LT(rows[1].training, rows[0].training - 1e-4);
  TuneSettings from_epoch_1 = s;
  from_epoch_1.init = s.out;
  from_epoch_1.out = at("from-epoch-1.eval");
  const std::vector<EpochRow> again = run(from_epoch_1);
  ASSERT_FALSE(again.empty());
  EXPECT_NEAR(again[0].training, rows[1].training, 1e-6);
}

// The stop flag ends the run while it still reads its data: nothing is written.
TEST_F(TuneRun, AStopWhileReadingEndsTheRunBeforeItsFirstEpoch) {
  std::atomic<bool> stop{true};
  std::string error;
  EXPECT_FALSE(load_training_data({data_}, 0.1, 1, error, &stop));
  EXPECT_EQ(error, "stopped");
  std::vector<std::string> notes;
  TuneCallbacks cb;
  cb.note = [&](const std::string& line) { notes.push_back(line); };
  const TuneSettings s = settings("stopped.eval", 2);
  const TuneResult r = run_tuning(s, cb, &stop);
  EXPECT_TRUE(r.ok && r.interrupted) << r.error;
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0], "stopped before the first epoch: nothing written");  // not even the data's summary
  EXPECT_FALSE(std::filesystem::exists(s.out));
  EXPECT_FALSE(std::filesystem::exists(checkpoint_path(s.out)));
}

// Data with nothing to fit ends the run with an error, never with a crash or a loss of
// nan; a single game is enough to run.
TEST_F(TuneRun, EmptyOrTinyDataIsRefusedOrTunedWithoutNan) {
  const std::vector<DataRecord> records = records_of(data_);
  const std::vector<DataRecord> one_game = games_of(records)[0];
  // A game of bad records (a few: the file is read) beside a good one.
  std::vector<DataRecord> bad_game(one_game.begin(), one_game.begin() + 3);
  for (DataRecord& r : bad_game) r.info |= 3;
  bad_game.back().info |= RECORD_LAST_OF_GAME;
  const std::vector<DataRecord> good_game = games_of(records)[1];
  std::vector<DataRecord> bad_and_good = bad_game;
  bad_and_good.insert(bad_and_good.end(), good_game.begin(), good_game.end());
  std::string noise(1 << 16, '\0');
  std::mt19937_64 random(3);
  for (char& c : noise) c = static_cast<char>(random());
  const auto write = [&](const char* name, const std::vector<DataRecord>& r) {
    write_records(at(name), r);
    return at(name);
  };
  pipe_run::write_file(at("noise.bin"), noise);
  const struct {
    std::string file;
    double validation;
    const char* error;
    const std::vector<DataRecord>* held_out = nullptr;  // a game the seed puts in the validation share
    const std::vector<DataRecord>* trained = nullptr;   // and one it puts in the training share
  } cases[] = {
      {write("empty.bin", {}), 0.1, "no positions to fit: the data holds no whole game"},
      {write("torn.bin", std::vector<DataRecord>(one_game.begin(), one_game.end() - 1)), 0.1,
       "no positions to fit: the data holds no whole game"},
      {write("bad.bin", bad_and_good), 0.5, "no positions to fit: no record of the training share describes a position",
       &good_game, &bad_game},
      {write("held-out.bin", one_game), 0.9, "no positions to fit: all 1 games fell in the validation share",
       &one_game},
      {at("noise.bin"), 0.1, "noise.bin: not a data file: "},
  };
  for (const auto& c : cases) {
    TuneSettings s = settings("nothing.eval", 2);
    s.data = {c.file};
    s.validation = c.validation;
    const auto held_out = [&](const std::vector<DataRecord>* game) {
      return in_validation(game_hash(*game), s.seed, c.validation);
    };
    while ((c.held_out && !held_out(c.held_out)) || (c.trained && held_out(c.trained))) ++s.seed;
    const TuneResult r = run_tuning(s, {});
    EXPECT_FALSE(r.ok) << c.file;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.file << ": " << r.error;
  }
  TuneSettings tiny = settings("tiny.eval", 2);
  tiny.data = {write("one.bin", one_game)};
  tiny.validation = 0;
  for (const EpochRow& row : run(tiny)) EXPECT_TRUE(std::isfinite(row.training)) << row.epoch;
}

}  // namespace

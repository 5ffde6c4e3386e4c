#include "tune/tuner.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <span>

#include "engine/eval/eval.h"
#include "engine/setup.h"
#include "play/run_file.h"
#include "tune/checkpoint.h"
#include "tune/data_set.h"
#include "tune/features.h"
#include "tune/pool.h"
#include "util/file.h"
#include "util/replace_file.h"
#include "util/random.h"

namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

using Clock = std::chrono::steady_clock;

constexpr std::size_t K_SAMPLE = std::size_t{1} << 20;  // positions the K search looks at
// The training loss of every epoch is measured after its last step on at most this many
// training positions, evenly spread: a pass without the gradient costs most of what a
// pass with it costs, so a whole one over 50 million positions would add more than half
// to every epoch, while this sample adds a fraction of a second.
constexpr std::size_t LOSS_SAMPLE = std::size_t{1} << 18;
// Positions between looks at the stop flag while they are read.
constexpr uint64_t STOP_STRIDE = 4096;
constexpr double PROGRESS_SECONDS = 1.0;
constexpr uint64_t PROGRESS_STRIDE = 16384;             // positions between clock looks in workers
constexpr std::size_t UNITS = WEIGHT_VALUES / 2;
// Work is handed out in chunks to whichever worker is free, so a thread the system holds
// back does not hold up the batch.
constexpr std::size_t POSITION_CHUNK = 256;
constexpr std::size_t VALUE_CHUNK = 4096;
// Gradients are summed in fixed point, which makes the sum independent of which worker
// took which chunk: 2^-40 resolves far below one position's share, and a batch's sum
// stays far inside the range.
constexpr double FIXED_ONE = 1099511627776.0;  // 2^40

// A bucket entry read by fewer positions than this counts as rare in the start-up notes.
constexpr uint64_t RARE_ENTRY = 100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


std::string formatted(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// A worker's own board, sink, features and share of the batch gradient.
struct Workspace {
  std::unique_ptr<Board> board = std::make_unique<Board>();
  FeatureSink sink;
  PositionTerms terms;
  std::vector<int64_t> gradient = std::vector<int64_t>(WEIGHT_VALUES, 0);
  std::vector<uint32_t> usage;

  explicit Workspace(const Weights& w) : sink(w) {}
};

// The weights file of `values`, through a temporary file like the checkpoint.
bool write_values(const std::string& path, const std::vector<float>& values) {
  auto weights = std::make_unique<Weights>();
  std::memcpy(static_cast<void*>(weights.get()), values.data(), WEIGHTS_FILE_BYTES);
  const std::vector<uint8_t> bytes = weights_to_bytes(*weights);
  return replace_file(path,
                      [&](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
}

// Everything one run holds.
class Tuning {
 public:
  Tuning(const TuneSettings& s, const TuneCallbacks& cb, const std::atomic<bool>* stop)
      : s_(s), cb_(cb), stop_(stop), pool_(s.threads) {
    engine_ = make_engine(own_weights_.get());
    for (int t = 0; t < pool_.size(); ++t) workspaces_.push_back(std::make_unique<Workspace>(*own_weights_));
  }

  TuneResult run();

 private:
  bool load(std::string& error);
  bool outputs_free(std::string& error) const;
  bool start_or_resume(std::string& error);
  bool prepare_positions();
  bool check_games(std::string& error) const;
  void fix_values();
  void note_bucket_usage();
  void fit_or_keep_k();
  void fit_score_k();
  bool first_row(std::string& error);
  bool train_epoch(uint32_t epoch, EpochRow& row);
  void train_batch(const std::vector<uint32_t>& order, std::size_t begin, std::size_t end);
  void loss_and_gradient(const std::vector<DataRecord>& records, const uint32_t* order, std::size_t begin,
                         std::size_t end, bool with_gradient);
  double mean_loss(const std::vector<DataRecord>& records, const std::vector<uint32_t>* order = nullptr);
  double training_loss() { return mean_loss(data_.training, &sample_); }
  bool finish_epoch(EpochRow row, std::string& error);
  bool write_outputs(bool improved, std::string& error);
  TuneResult result(bool ok, std::string error = {}) const;
  TuneResult interrupted() const;

  bool stop_requested() const { return stop_ && stop_->load(std::memory_order_relaxed); }
  float target(const DataRecord& r) const {
    const float lambda = static_cast<float>(s_.lambda);
    return lambda * result_value(record_result(r)) + (1.0f - lambda) * sigmoid(score_k_ * static_cast<float>(r.score));
  }
  void note(const std::string& line) const {
    if (cb_.note) cb_.note(line);
  }
  void progress(const char* stage, uint64_t done, uint64_t total) const {
    if (cb_.progress) cb_.progress(stage, done, total);
  }
  // Runs job(thread, chunk) for every chunk in [0, chunks), each once, on any thread.
  template <class Job>
  void run_chunks(std::size_t chunks, Job job) {
    std::atomic<std::size_t> next{0};
    pool_.run([&](int t) {
      for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) job(t, c);
    });
  }
  // Runs job(t, begin, end) over thread t's share of [0, n).
  template <class Job>
  void run_split(std::size_t n, Job job) {
    const std::size_t threads = static_cast<std::size_t>(pool_.size());
    pool_.run([&](int t) {
      const std::size_t i = static_cast<std::size_t>(t);
      job(t, n * i / threads, n * (i + 1) / threads);
    });
  }

  const TuneSettings& s_;
  const TuneCallbacks& cb_;
  const std::atomic<bool>* stop_;
  WorkerPool pool_;
  std::unique_ptr<Engine> engine_;
  // The board's engine uses these, so the features are indices into them.
  std::unique_ptr<Weights> own_weights_ = std::make_unique<Weights>();
  std::vector<std::unique_ptr<Workspace>> workspaces_;
  TrainingData data_;
  std::vector<float> start_values_;
  std::vector<float> start_evals_;   // training positions, starting weights, White's view
  std::vector<uint32_t> sample_;     // the training positions of the training loss
  std::vector<uint64_t> usage_;      // positions using each Unit, training share
  TunerModel model_;
  RunState state_;
  bool resumed_ = false;
  std::vector<float> current_values_ = std::vector<float>(WEIGHT_VALUES, 0.0f);  // what the model stands for
  std::vector<float> batch_gradient_ = std::vector<float>(WEIGHT_VALUES, 0.0f);
  std::vector<double> chunk_loss_;
  AdamSettings adam_;
  float k_ = 0;
  float score_k_ = 0;  // K of the records' scores in the target: K unless fitted apart
  Clock::time_point last_progress_ = Clock::now();
};

// The shortest text that reads back as the same float: the optimiser's settings are
// floats, and their double's digits would only look odd.
std::string float_text(float value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}

// Every setting that shapes the run, by the names of its flags: a resume must give them
// all as they were, or it is refused naming the first that differs. The data counts by
// its games (so the same games under other names or paths resume), the starting weights
// by their values. The epochs may grow; the threads do not change the result.
RunSettings recorded_settings(const TuneSettings& s, const TrainingData& d, const std::vector<float>& start) {
  char data[64];
  std::snprintf(data, sizeof data, "%016llx (%llu games)", static_cast<unsigned long long>(d.contents),
                static_cast<unsigned long long>(d.games));
  const AdamSettings& a = s.adam;
  RunSettings settings = {
      {"data", data},
      {"init", content_hash({reinterpret_cast<const char*>(start.data()), start.size() * sizeof(float)})},
      {"lambda", exact_text(s.lambda)},
      {"validation", exact_text(s.validation)},
      {"batch", std::to_string(s.batch)},
      {"lr", float_text(a.rate)},
      {"lr-decay", exact_text(s.rate_decay)},
      {"seed", std::to_string(s.seed)},
      {"split-seed", std::to_string(s.split_seed.value_or(s.seed))},
      {"patience", std::to_string(s.patience)},
      {"bucket-l2", float_text(a.correction_l2)},
      {"imbalance-min", std::to_string(s.imbalance_min)},
      {"fit-draw-scale", s.fit_draw_scale ? "on" : "off"},
      {"k", s.k > 0 ? exact_text(s.k) : "fitted"},
      {"adam",
       "beta1=" + float_text(a.beta1) + ",beta2=" + float_text(a.beta2) + ",epsilon=" + float_text(a.epsilon)},
  };
  // Recorded only when asked for, so that runs made before the setting existed resume.
  if (s.fit_score_k) settings.push_back({"score-k", "fitted"});
  if (s.value_min > 1) settings.push_back({"value-min", std::to_string(s.value_min)});
  return settings;
}

bool Tuning::load(std::string& error) {
  std::optional<TrainingData> data =
      load_training_data(s_.data, s_.validation, s_.split_seed.value_or(s_.seed), error, stop_);
  if (!data) return false;
  data_ = std::move(*data);
  uint64_t copies = 0, torn = 0;
  for (const DataFileSummary& f : data_.files) {
    copies += f.copies;
    torn += f.torn;
    if (f.bad > 0) note(f.path + ": " + std::to_string(f.bad) + " records describe no position");
  }
  note(formatted("data: %zu files, %llu games, %zu positions: %zu training, %zu validation", data_.files.size(),
                 static_cast<unsigned long long>(data_.games), data_.training.size() + data_.validation.size(),
                 data_.training.size(), data_.validation.size()));
  if (data_.copied_games > 0)
    note(formatted("left out %llu games (%llu positions) that repeat a game read before",
                   static_cast<unsigned long long>(data_.copied_games), static_cast<unsigned long long>(copies)));
  if (torn > 0)
    note(formatted("left out %llu records of torn games (no last record, or another game joined on)",
                   static_cast<unsigned long long>(torn)));
  if (!check_games(error)) return false;
  if (data_.training.size() >= (uint64_t{1} << 32)) {
    error = "more than 2^32 training positions";
    return false;
  }
  return true;
}

// A run without --resume writes OUT and its companions afresh, so it is refused when any
// of them exists: they may be another run's, which --resume would continue and a new run
// would replace. Checked before the data are read, which can take minutes.
bool Tuning::outputs_free(std::string& error) const {
  if (s_.resume) return true;
  for (const std::string& path : {s_.out, checkpoint_path(s_.out), loss_csv_path(s_.out), loss_svg_path(s_.out)}) {
    std::error_code failed;
    if (std::filesystem::exists(path, failed)) {
      error = path + ": exists (give --resume to continue it)";
      return false;
    }
  }
  return true;
}

// The model from the checkpoint with --resume when there is one, else from --init. A
// checkpoint is taken only when every setting it records is the one given.
bool Tuning::start_or_resume(std::string& error) {
  const std::string checkpoint = checkpoint_path(s_.out);
  const std::unique_ptr<const Weights> init(load_weights_from(s_.init));
  const float* first = reinterpret_cast<const float*>(init.get());
  const std::vector<float> init_values(first, first + WEIGHT_VALUES);
  const RunSettings settings = recorded_settings(s_, data_, init_values);
  if (s_.resume) {
    if (std::FILE* f = open_file(checkpoint, "rb")) {
      std::fclose(f);
      if (!read_checkpoint(checkpoint, model_, state_, error)) return false;
      const std::string difference = settings_difference(state_.settings, settings);
      if (!difference.empty()) {
        error = checkpoint + ": the checkpoint of another run: " + difference;
        return false;
      }
      resumed_ = true;
      note(formatted("resuming after epoch %u (best %u)", state_.epochs_done, state_.best_epoch));
    } else {
      note("no checkpoint " + checkpoint + " yet: starting a new run");
    }
  }
  if (resumed_) {
    start_values_ = model_.start;
    model_.fixed.assign(WEIGHT_VALUES, 0);
  } else {
    start_values_ = init_values;
    model_ = make_model(start_values_);
    state_.settings = settings;
  }
  std::memcpy(static_cast<void*>(own_weights_.get()), start_values_.data(), WEIGHTS_FILE_BYTES);
  return true;
}

// The run needs training positions: with none, the data holds no whole game, or every
// game fell in the validation share.
bool Tuning::check_games(std::string& error) const {
  if (!data_.training.empty()) return true;
  if (data_.games == 0)
    error = "no positions to fit: the data holds no whole game";
  else
    error = formatted("no positions to fit: all %llu games fell in the validation share (--validation %g)",
                      static_cast<unsigned long long>(data_.games), s_.validation);
  return false;
}

// Drops records that do not unpack, evaluates the training share with the starting
// weights, counts the positions that read each Unit and picks the sample. False when
// the stop flag is seen.
bool Tuning::prepare_positions() {
  for (auto* records : {&data_.training, &data_.validation}) {
    const bool training = records == &data_.training;
    std::vector<uint8_t> valid(records->size(), 0);
    if (training) start_evals_.assign(records->size(), 0.0f);
    const Clock::time_point start = Clock::now();
    run_split(records->size(), [&](int t, std::size_t begin, std::size_t end) {
      Workspace& w = *workspaces_[static_cast<std::size_t>(t)];
      if (training) w.usage.assign(UNITS, 0);
      for (std::size_t i = begin; i < end; ++i) {
        if ((i - begin) % STOP_STRIDE == 0 && stop_requested()) return;
        if (t == 0 && (i - begin) % PROGRESS_STRIDE == 0 && seconds_since(start) > PROGRESS_SECONDS)
          progress(training ? "reading training positions" : "reading validation positions",
                   (i - begin) * static_cast<uint64_t>(pool_.size()), records->size());
        if (!unpack_board((*records)[i], *engine_, *w.board)) continue;
        valid[i] = 1;
        if (!training) continue;
        extract_terms(*w.board, w.sink, w.terms);
        float blended;
        start_evals_[i] = white_value(w.terms, start_values_.data(), blended);
        for (const Feature& f : w.terms.features) ++w.usage[f.index];
      }
    });
    if (stop_requested()) return false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records->size(); ++i) {
      if (!valid[i]) continue;
      (*records)[kept] = (*records)[i];
      if (training) start_evals_[kept] = start_evals_[i];
      ++kept;
    }
    if (kept < records->size())
      note(formatted("skipped %zu records that do not describe a position", records->size() - kept));
    records->resize(kept);
    if (training) start_evals_.resize(kept);
  }
  usage_.assign(UNITS, 0);
  for (const auto& w : workspaces_) {
    for (std::size_t u = 0; u < UNITS; ++u) usage_[u] += w->usage[u];
    w->usage = {};
  }
  const std::size_t n = data_.training.size();
  const std::size_t stride = (n + LOSS_SAMPLE - 1) / LOSS_SAMPLE;
  sample_.clear();
  for (std::size_t i = 0; i < n; i += stride) sample_.push_back(static_cast<uint32_t>(i));
  if (sample_.size() == n)
    note(formatted("training loss: after each epoch's last step, on all %zu training positions", n));
  else
    note(formatted("training loss: after each epoch's last step, on %zu of the %zu training positions (one in %zu)",
                   sample_.size(), n, stride));
  return true;
}

// Holds what the data cannot fit: scale, draw_scale unless asked, imbalance entries with
// too few positions and every value fewer training positions read than --value-min (at
// least one).
void Tuning::fix_values() {
  const uint64_t value_min = std::max<uint64_t>(1, s_.value_min);
  std::size_t rare = 0;
  for (std::size_t i = 0; i < DRAW_SCALE_VALUE; ++i) {
    const uint64_t n = usage_[i / 2];
    model_.fixed[i] = n < value_min;
    rare += n > 0 && n < value_min;
  }
  if (value_min > 1)
    note(formatted("holding %zu values read by fewer than %llu positions", rare,
                   static_cast<unsigned long long>(value_min)));
  model_.fixed[SCALE_VALUE] = model_.fixed[SCALE_VALUE + 1] = 1;
  for (std::size_t i = DRAW_SCALE_VALUE; i < WEIGHT_VALUES; ++i) model_.fixed[i] = !s_.fit_draw_scale;

  const uint64_t imbalance_min = std::max(s_.imbalance_min, value_min);
  std::size_t reached = 0, fitted = 0;
  uint64_t positions_fitted = 0;
  for (std::size_t e = 0; e < IMBALANCE_ENTRIES; ++e) {
    const uint64_t n = usage_[IMBALANCE_UNIT + e];
    reached += n > 0;
    if (n >= imbalance_min) {
      ++fitted;
      positions_fitted += n;
    } else {
      model_.fixed[2 * (IMBALANCE_UNIT + e)] = model_.fixed[2 * (IMBALANCE_UNIT + e) + 1] = 1;
    }
  }
  note(formatted("imbalance: %zu of %zu entries reached; %zu with at least %llu positions are fitted (%.1f%% of "
                 "positions)",
                 reached, IMBALANCE_ENTRIES, fitted, static_cast<unsigned long long>(imbalance_min),
                 100.0 * static_cast<double>(positions_fitted) / static_cast<double>(data_.training.size())));
  note_bucket_usage();
  std::size_t trained = 0;
  for (uint8_t f : model_.fixed) trained += !f;
  note(formatted("fitting %zu of %zu values, and %zu bucket bases", trained, WEIGHT_VALUES, BASE_VALUES));
}

// How many entries of each bucket table the training data reads, and how many rarely.
void Tuning::note_bucket_usage() {
  for (const BucketTable& table : BUCKET_TABLE_LIST) {
    std::size_t used = 0, rare = 0;
    for (std::size_t u = table.first / 2; u < (table.first + table.values) / 2; ++u) {
      used += usage_[u] > 0;
      rare += usage_[u] > 0 && usage_[u] < RARE_ENTRY;
    }
    note(formatted("%s: %zu of %zu entries read, %zu of them by fewer than %llu positions", table.name, used,
                   table.values / 2, rare, static_cast<unsigned long long>(RARE_ENTRY)));
  }
}

// K fitted to the results with the starting weights: the blended target would pull it
// toward zero, where sigmoid(K * score) and sigmoid(K * eval) meet at one half.
void Tuning::fit_or_keep_k() {
  if (state_.k > 0) {
    k_ = static_cast<float>(state_.k);
    note(formatted("K = %.6f from the checkpoint", state_.k));
    fit_score_k();
    return;
  }
  if (s_.k > 0) {
    state_.k = s_.k;
  } else {
    const std::size_t n = start_evals_.size();
    const std::size_t stride = std::max<std::size_t>(1, n / K_SAMPLE);
    std::vector<float> evals, results;
    for (std::size_t i = 0; i < n; i += stride) {
      evals.push_back(start_evals_[i]);
      results.push_back(result_value(record_result(data_.training[i])));
    }
    state_.k = fit_k(evals, results);
  }
  k_ = static_cast<float>(state_.k);
  note(formatted("K = %.6f: an edge of 100 cp predicts a score of %.1f%%", state_.k, 100.0 * sigmoid(k_ * 100.0f)));
  fit_score_k();
}

// The records' own K, fitted to the results from the same sample of positions. It is
// found again from the data at every start, so a resume gets the same value.
void Tuning::fit_score_k() {
  score_k_ = k_;
  if (!s_.fit_score_k) return;
  const std::size_t n = data_.training.size();
  const std::size_t stride = std::max<std::size_t>(1, n / K_SAMPLE);
  std::vector<float> scores, results;
  for (std::size_t i = 0; i < n; i += stride) {
    scores.push_back(static_cast<float>(data_.training[i].score));
    results.push_back(result_value(record_result(data_.training[i])));
  }
  score_k_ = static_cast<float>(fit_k(scores, results));
  note(formatted("K of the records' scores = %.6f: an edge of 100 cp predicts a score of %.1f%%", score_k_,
                 100.0 * sigmoid(score_k_ * 100.0f)));
}

// Row 0 of a new run: the losses of the starting weights.
bool Tuning::first_row(std::string& error) {
  EpochRow row;
  row.training = training_loss();
  row.validation = mean_loss(data_.validation);
  return finish_epoch(row, error);
}

// The summed loss of each chunk of the records [begin, end) (taken through `order` unless
// it is null) into chunk_loss_, and with_gradient the gradient of their mean loss into
// the workers' fixed-point arrays.
void Tuning::loss_and_gradient(const std::vector<DataRecord>& records, const uint32_t* order, std::size_t begin,
                               std::size_t end, bool with_gradient) {
  const std::size_t chunks = (end - begin + POSITION_CHUNK - 1) / POSITION_CHUNK;
  chunk_loss_.assign(chunks, 0.0);
  const float position_share = 1.0f / static_cast<float>(end - begin);
  run_chunks(chunks, [&](int t, std::size_t c) {
    Workspace& w = *workspaces_[static_cast<std::size_t>(t)];
    int64_t* gradient = w.gradient.data();
    const auto add = [gradient](std::size_t i, float d) {
      gradient[i] += static_cast<int64_t>(std::llrint(static_cast<double>(d) * FIXED_ONE));
    };
    double loss = 0;
    const std::size_t first = begin + c * POSITION_CHUNK;
    const std::size_t last = std::min(end, first + POSITION_CHUNK);
    for (std::size_t j = first; j < last; ++j) {
      const DataRecord& r = records[order ? order[j] : j];
      unpack_board(r, *engine_, *w.board);
      extract_terms(*w.board, w.sink, w.terms);
      float blended;
      const float p = sigmoid(k_ * white_value(w.terms, current_values_.data(), blended));
      const float error = p - target(r);
      loss += static_cast<double>(error) * error;
      if (with_gradient)
        for_each_gradient(w.terms, current_values_.data(), blended,
                          2.0f * error * p * (1.0f - p) * k_ * position_share, add);
    }
    chunk_loss_[c] = loss;
  });
}

void Tuning::train_batch(const std::vector<uint32_t>& order, std::size_t begin, std::size_t end) {
  loss_and_gradient(data_.training, order.data(), begin, end, true);
  const std::size_t value_chunks = (WEIGHT_VALUES + VALUE_CHUNK - 1) / VALUE_CHUNK;
  run_chunks(value_chunks, [&](int, std::size_t c) {
    const std::size_t lo = c * VALUE_CHUNK, hi = std::min(WEIGHT_VALUES, lo + VALUE_CHUNK);
    for (std::size_t i = lo; i < hi; ++i) {
      int64_t sum = 0;
      for (const auto& w : workspaces_) {
        sum += w->gradient[i];
        w->gradient[i] = 0;
      }
      batch_gradient_[i] = static_cast<float>(static_cast<double>(sum) / FIXED_ONE);
    }
  });
  ++model_.steps;
  step_bases(model_, adam_, batch_gradient_.data());
  run_chunks(value_chunks, [&](int, std::size_t c) {
    const std::size_t lo = c * VALUE_CHUNK, hi = std::min(WEIGHT_VALUES, lo + VALUE_CHUNK);
    adam_step(model_, adam_, batch_gradient_.data(), lo, hi);
    effective_values(model_, lo, hi, current_values_.data());
  });
  if (s_.fit_draw_scale) {
    // A factor stays between 0 and 1: drawish material never scores above the rest.
    for (std::size_t i = DRAW_SCALE_VALUE; i < WEIGHT_VALUES; ++i)
      model_.parameters[i] = std::clamp(model_.parameters[i], 0.0f, 1.0f);
    effective_values(model_, DRAW_SCALE_VALUE, WEIGHT_VALUES, current_values_.data());
  }
}

// The mean loss of the records, or of those `order` names; -1 when there are none.
double Tuning::mean_loss(const std::vector<DataRecord>& records, const std::vector<uint32_t>* order) {
  const std::size_t n = order ? order->size() : records.size();
  if (n == 0) return -1;
  loss_and_gradient(records, order ? order->data() : nullptr, 0, n, false);
  double sum = 0;
  for (double loss : chunk_loss_) sum += loss;
  return sum / static_cast<double>(n);
}

// One pass over the training share in a fresh shuffle, then both losses at the weights
// its last step left: the training loss on the sample, the validation loss. False
// when the stop flag is seen before a batch: the epoch is then given up, and the model
// (changed by the batches already taken) must not be written.
bool Tuning::train_epoch(uint32_t epoch, EpochRow& row) {
  const Clock::time_point start = Clock::now();
  const std::size_t n = data_.training.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  Random random(mix64(s_.seed) ^ mix64(epoch));
  random.shuffle(std::span(order));

  adam_.rate = static_cast<float>(s_.adam.rate * std::pow(s_.rate_decay, epoch - 1));
  const std::string stage = formatted("epoch %u", epoch);
  const std::size_t batch = static_cast<std::size_t>(s_.batch);
  for (std::size_t begin = 0; begin < n; begin += batch) {
    if (stop_requested()) return false;
    train_batch(order, begin, std::min(n, begin + batch));
    if (seconds_since(last_progress_) > PROGRESS_SECONDS) {
      last_progress_ = Clock::now();
      progress(stage.c_str(), std::min(n, begin + batch), n);
    }
  }
  row.epoch = static_cast<int>(epoch);
  row.training = training_loss();
  row.validation = mean_loss(data_.validation);
  row.seconds = seconds_since(start);
  return true;
}

// OUT first: a stop before the checkpoint is written repeats the epoch on resume, and
// that epoch writes the same OUT again.
bool Tuning::write_outputs(bool improved, std::string& error) {
  if (improved && !write_values(s_.out, state_.best)) {
    error = "can't write '" + s_.out + "'";
    return false;
  }
  if (!write_loss_csv(loss_csv_path(s_.out), state_.history) || !write_loss_svg(loss_svg_path(s_.out), state_.history)) {
    error = "can't write the loss files beside '" + s_.out + "'";
    return false;
  }
  if (!write_checkpoint(checkpoint_path(s_.out), model_, state_)) {
    error = "can't write '" + checkpoint_path(s_.out) + "'";
    return false;
  }
  return true;
}

// Keeps the best weights by validation loss (training loss without a validation share).
bool Tuning::finish_epoch(EpochRow row, std::string& error) {
  const double loss = row.validation >= 0 ? row.validation : row.training;
  const bool improved = loss < state_.best_loss;
  if (improved) {
    state_.best_loss = loss;
    state_.best_epoch = static_cast<uint32_t>(row.epoch);
    state_.best = current_values_;
    state_.epochs_without_gain = 0;
  } else {
    ++state_.epochs_without_gain;
  }
  state_.epochs_done = static_cast<uint32_t>(row.epoch);
  state_.history.push_back(row);
  if (cb_.epoch) cb_.epoch(row, improved);
  if (state_.epochs_without_gain >= static_cast<uint32_t>(s_.patience)) {
    note(formatted("no better validation loss for %u epochs: stopping", state_.epochs_without_gain));
    state_.stopped_early = 1;
  }
  return write_outputs(improved, error);
}

TuneResult Tuning::result(bool ok, std::string error) const {
  TuneResult r;
  r.ok = ok;
  r.error = std::move(error);
  r.epochs_done = state_.epochs_done;
  r.best_epoch = state_.best_epoch;
  r.best_loss = state_.best_loss;
  return r;
}

// The files stay as the last whole epoch left them.
TuneResult Tuning::interrupted() const {
  if (state_.history.empty())
    note("stopped before the first epoch: nothing written");
  else
    note(formatted("stopped: the files hold epoch %u, and --resume continues from there", state_.epochs_done));
  TuneResult r = result(true);
  r.interrupted = true;
  return r;
}

TuneResult Tuning::run() {
  std::string error;
  if (!outputs_free(error)) return result(false, error);
  if (!load(error)) return stop_requested() ? interrupted() : result(false, error);
  if (!start_or_resume(error)) return result(false, error);
  if (!prepare_positions()) return interrupted();
  if (data_.training.empty())
    return result(false, "no positions to fit: no record of the training share describes a position");
  fix_values();
  fit_or_keep_k();
  if (stop_requested()) return interrupted();
  adam_ = s_.adam;
  effective_values(model_, 0, WEIGHT_VALUES, current_values_.data());
  if (!resumed_ && !first_row(error)) return result(false, error);
  start_evals_ = {};
  for (uint32_t epoch = state_.epochs_done + 1; !state_.stopped_early && epoch <= static_cast<uint32_t>(s_.epochs);
       ++epoch) {
    EpochRow row;
    if (!train_epoch(epoch, row)) return interrupted();
    if (!finish_epoch(row, error)) return result(false, error);
  }
  note(formatted("best epoch %u, loss %.6f: its weights are in %s", state_.best_epoch, state_.best_loss,
                 s_.out.c_str()));
  return result(true);
}

}  // namespace

double result_error(const std::vector<float>& evals, const std::vector<float>& results, double k) {
  double sum = 0;
  for (std::size_t i = 0; i < evals.size(); ++i) {
    const double e = sigmoid(static_cast<float>(k) * evals[i]) - results[i];
    sum += e * e;
  }
  return evals.empty() ? 0 : sum / static_cast<double>(evals.size());
}

double fit_k(const std::vector<float>& evals, const std::vector<float>& results) {
  // Golden-section search on log K.
  constexpr double RATIO = 0.6180339887498949;
  double low = std::log(1e-4), high = 0.0;
  double a = high - RATIO * (high - low), b = low + RATIO * (high - low);
  double fa = result_error(evals, results, std::exp(a)), fb = result_error(evals, results, std::exp(b));
  for (int i = 0; i < 60; ++i) {
    if (fa < fb) {
      high = b, b = a, fb = fa;
      a = high - RATIO * (high - low);
      fa = result_error(evals, results, std::exp(a));
    } else {
      low = a, a = b, fa = fb;
      b = low + RATIO * (high - low);
      fb = result_error(evals, results, std::exp(b));
    }
  }
  return std::exp((low + high) / 2);
}

std::string loss_csv_path(const std::string& out) { return out + ".csv"; }
std::string loss_svg_path(const std::string& out) { return out + ".svg"; }
std::string checkpoint_path(const std::string& out) { return out + ".ckpt"; }

TuneResult run_tuning(const TuneSettings& settings, const TuneCallbacks& callbacks, const std::atomic<bool>* stop) {
  Tuning tuning(settings, callbacks, stop);
  return tuning.run();
}

#include "tune/tuner.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>

#include "engine/eval/eval.h"
#include "tune/data_set.h"
#include "tune/features.h"
#include "tune/pool.h"
#include "util/random.h"

namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

using Clock = std::chrono::steady_clock;

constexpr char CHECKPOINT_MAGIC[8] = {'O', 'R', 'V', 'T', 'U', 'N', 'E', '1'};
constexpr std::size_t K_SAMPLE = std::size_t{1} << 20;  // positions the K search looks at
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

constexpr std::size_t BUCKET_TABLE_FIRST[] = {
    offsetof(Weights, own_king_pst) / sizeof(Unit), offsetof(Weights, opp_king_pst) / sizeof(Unit),
    offsetof(Weights, passed_own) / sizeof(Unit),   offsetof(Weights, passed_opp) / sizeof(Unit),
    offsetof(Weights, safe_check) / sizeof(Unit),   offsetof(Weights, king_zone) / sizeof(Unit),
};
constexpr const char* BUCKET_TABLE_NAMES[] = {"own_king_pst", "opp_king_pst", "passed_own",
                                              "passed_opp",   "safe_check",   "king_zone"};
constexpr std::size_t BUCKET_TABLE_UNITS = 32 * 6 * 64;


double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


std::string text(const char* format, auto... args) {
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

// What a checkpoint holds besides the model.
struct RunState {
  uint64_t fingerprint = 0;
  uint32_t epochs_done = 0;
  uint32_t best_epoch = 0;
  uint32_t stale = 0;
  uint32_t finished = 0;
  double k = 0;
  double best_loss = 1e300;
  std::vector<EpochRow> history;
  std::vector<float> best;  // the best file values so far
};

template <class T>
bool put(std::FILE* f, const T* data, std::size_t n) { return std::fwrite(data, sizeof(T), n, f) == n; }
template <class T>
bool get(std::FILE* f, T* data, std::size_t n) { return std::fread(data, sizeof(T), n, f) == n; }

bool write_checkpoint(const std::string& path, const TunerModel& m, const RunState& r) {
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const uint32_t rows = static_cast<uint32_t>(r.history.size());
  bool ok = put(f, CHECKPOINT_MAGIC, 8) && put(f, &r.fingerprint, 1) && put(f, &r.epochs_done, 1) &&
            put(f, &r.best_epoch, 1) && put(f, &r.stale, 1) && put(f, &r.finished, 1) && put(f, &r.k, 1) &&
            put(f, &r.best_loss, 1) && put(f, &m.steps, 1) && put(f, &rows, 1) && put(f, r.history.data(), rows) &&
            put(f, m.start.data(), WEIGHT_VALUES) && put(f, m.parameters.data(), PARAMETERS) &&
            put(f, m.moment1.data(), PARAMETERS) && put(f, m.moment2.data(), PARAMETERS) &&
            put(f, r.best.data(), WEIGHT_VALUES);
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool read_checkpoint(const std::string& path, TunerModel& m, RunState& r, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char magic[8];
  uint32_t rows = 0;
  bool ok = get(f, magic, 8) && std::memcmp(magic, CHECKPOINT_MAGIC, 8) == 0 && get(f, &r.fingerprint, 1) &&
            get(f, &r.epochs_done, 1) && get(f, &r.best_epoch, 1) && get(f, &r.stale, 1) &&
            get(f, &r.finished, 1) && get(f, &r.k, 1) && get(f, &r.best_loss, 1) && get(f, &m.steps, 1) &&
            get(f, &rows, 1) && rows < 1000000;
  if (ok) {
    r.history.resize(rows);
    m.start.resize(WEIGHT_VALUES);
    m.parameters.resize(PARAMETERS);
    m.moment1.resize(PARAMETERS);
    m.moment2.resize(PARAMETERS);
    r.best.resize(WEIGHT_VALUES);
    ok = get(f, r.history.data(), rows) && get(f, m.start.data(), WEIGHT_VALUES) &&
         get(f, m.parameters.data(), PARAMETERS) && get(f, m.moment1.data(), PARAMETERS) &&
         get(f, m.moment2.data(), PARAMETERS) && get(f, r.best.data(), WEIGHT_VALUES);
  }
  std::fclose(f);
  if (!ok) error = path + ": not a checkpoint of this tuner";
  return ok;
}

bool write_values(const std::string& path, const std::vector<float>& values) {
  auto weights = std::make_unique<Weights>();
  std::memcpy(static_cast<void*>(weights.get()), values.data(), WEIGHTS_FILE_BYTES);
  return write_weights_file(path, *weights);
}

// Everything one run holds.
class Tuning {
 public:
  Tuning(const TuneSettings& s, const TuneCallbacks& cb) : s_(s), cb_(cb), pool_(s.threads) {
    build_tables(engine_->tables);
    engine_->weights = own_weights_.get();
    for (int t = 0; t < pool_.size(); ++t) work_.push_back(std::make_unique<Workspace>(*own_weights_));
  }

  bool run(std::string& error);

 private:
  bool load(std::string& error);
  void prepare_positions();
  void fix_values();
  void fit_or_keep_k();
  void train_epoch(uint32_t epoch, EpochRow& row);
  void train_batch(const std::vector<uint32_t>& order, std::size_t begin, std::size_t end);
  void losses(const std::vector<DataRecord>& records, const uint32_t* order, std::size_t begin, std::size_t end,
              bool with_gradient);
  double mean_loss(const std::vector<DataRecord>& records);
  bool finish_epoch(EpochRow row, std::string& error);
  bool write_outputs(std::string& error);

  float target(const DataRecord& r) const {
    const float lambda = static_cast<float>(s_.lambda);
    return lambda * result_value(record_result(r)) + (1.0f - lambda) * sigmoid(k_ * static_cast<float>(r.score));
  }
  void note(const std::string& line) const {
    if (cb_.note) cb_.note(line);
  }
  void progress(const char* stage, uint64_t done, uint64_t total) const {
    if (cb_.progress) cb_.progress(stage, done, total);
  }
  // Runs job(thread, chunk) for every chunk in [0, chunks), each once, on any thread.
  template <class Job>
  void share(std::size_t chunks, Job job) {
    std::atomic<std::size_t> next{0};
    pool_.run([&](int t) {
      for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) job(t, c);
    });
  }
  // Runs job(t, begin, end) over thread t's share of [0, n).
  template <class Job>
  void split(std::size_t n, Job job) {
    const std::size_t threads = static_cast<std::size_t>(pool_.size());
    pool_.run([&](int t) {
      const std::size_t i = static_cast<std::size_t>(t);
      job(t, n * i / threads, n * (i + 1) / threads);
    });
  }

  const TuneSettings& s_;
  const TuneCallbacks& cb_;
  WorkerPool pool_;
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  // The board's engine uses these, so the features are indices into them.
  std::unique_ptr<Weights> own_weights_ = std::make_unique<Weights>();
  std::vector<std::unique_ptr<Workspace>> work_;
  TrainingData data_;
  std::vector<float> start_values_;
  std::vector<float> start_evals_;   // training positions, starting weights, White's view
  std::vector<uint64_t> usage_;      // positions using each Unit, training share
  TunerModel model_;
  RunState state_;
  std::vector<float> values_ = std::vector<float>(WEIGHT_VALUES, 0.0f);
  std::vector<float> gradient_ = std::vector<float>(WEIGHT_VALUES, 0.0f);
  std::vector<double> chunk_loss_;
  AdamSettings adam_;
  float k_ = 0;
  double epoch_loss_ = 0;
  Clock::time_point last_progress_ = Clock::now();
};

uint64_t fingerprint(const TuneSettings& s, const TrainingData& d) {
  uint64_t h = mix64(s.seed) ^ mix64(static_cast<uint64_t>(s.batch) * 3 + 1);
  h = mix64(h ^ std::bit_cast<uint64_t>(s.lambda)) ^ mix64(std::bit_cast<uint64_t>(s.validation));
  for (const DataFileSummary& f : d.files) {
    for (unsigned char c : f.path) h = mix64(h ^ c);
    h = mix64(h ^ f.records);
  }
  return h;
}

bool Tuning::load(std::string& error) {
  std::optional<TrainingData> data = load_training_data(s_.data, s_.validation, error);
  if (!data) return false;
  data_ = std::move(*data);
  uint64_t total = 0;
  for (const DataFileSummary& f : data_.files) total += f.records;
  note(text("data: %zu files, %llu positions: %zu training, %zu validation", data_.files.size(),
            static_cast<unsigned long long>(total), data_.training.size(), data_.validation.size()));
  if (data_.training.empty()) {
    error = "no training positions";
    return false;
  }
  if (data_.training.size() >= (uint64_t{1} << 32)) {
    error = "more than 2^32 training positions";
    return false;
  }
  return true;
}

// Drops records that do not unpack, evaluates the training share with the starting
// weights and counts the positions that read each Unit.
void Tuning::prepare_positions() {
  for (auto* records : {&data_.training, &data_.validation}) {
    const bool training = records == &data_.training;
    std::vector<uint8_t> valid(records->size(), 0);
    if (training) start_evals_.assign(records->size(), 0.0f);
    const Clock::time_point start = Clock::now();
    split(records->size(), [&](int t, std::size_t begin, std::size_t end) {
      Workspace& w = *work_[static_cast<std::size_t>(t)];
      if (training) w.usage.assign(UNITS, 0);
      for (std::size_t i = begin; i < end; ++i) {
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
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records->size(); ++i) {
      if (!valid[i]) continue;
      (*records)[kept] = (*records)[i];
      if (training) start_evals_[kept] = start_evals_[i];
      ++kept;
    }
    if (kept < records->size())
      note(text("skipped %zu records that do not describe a position", records->size() - kept));
    records->resize(kept);
    if (training) start_evals_.resize(kept);
  }
  usage_.assign(UNITS, 0);
  for (const auto& w : work_) {
    for (std::size_t u = 0; u < UNITS; ++u) usage_[u] += w->usage[u];
    w->usage = {};
  }
}

// Holds what the data cannot fit: scale, draw_scale unless asked, imbalance entries with
// too few positions and every value no training position reads.
void Tuning::fix_values() {
  for (std::size_t i = 0; i < DRAW_SCALE_VALUE; ++i) model_.fixed[i] = usage_[i / 2] == 0;
  model_.fixed[SCALE_VALUE] = model_.fixed[SCALE_VALUE + 1] = 1;
  for (std::size_t i = DRAW_SCALE_VALUE; i < WEIGHT_VALUES; ++i) model_.fixed[i] = !s_.fit_draw_scale;

  int reached = 0, fitted = 0;
  uint64_t positions_fitted = 0;
  for (std::size_t e = 0; e < 1024; ++e) {
    const uint64_t n = usage_[IMBALANCE_UNIT + e];
    reached += n > 0;
    if (n >= s_.imbalance_min && n > 0) {
      ++fitted;
      positions_fitted += n;
    } else {
      model_.fixed[2 * (IMBALANCE_UNIT + e)] = model_.fixed[2 * (IMBALANCE_UNIT + e) + 1] = 1;
    }
  }
  note(text("imbalance: %d of 1024 entries reached; %d with at least %llu positions are fitted (%.1f%% of positions)",
            reached, fitted, static_cast<unsigned long long>(s_.imbalance_min),
            100.0 * static_cast<double>(positions_fitted) / static_cast<double>(data_.training.size())));
  for (int table = 0; table < BUCKET_TABLES; ++table) {
    int used = 0, rare = 0;
    for (std::size_t u = 0; u < BUCKET_TABLE_UNITS; ++u) {
      const uint64_t n = usage_[BUCKET_TABLE_FIRST[table] + u];
      used += n > 0;
      rare += n > 0 && n < 100;
    }
    note(text("%s: %d of %zu entries read, %d of them by fewer than 100 positions", BUCKET_TABLE_NAMES[table], used,
              BUCKET_TABLE_UNITS, rare));
  }
  std::size_t trained = 0;
  for (uint8_t f : model_.fixed) trained += !f;
  note(text("fitting %zu of %zu values, and %zu bucket bases", trained, WEIGHT_VALUES, BASE_VALUES));
}

// K fitted to the results with the starting weights: the blended target would pull it
// toward zero, where sigmoid(K * score) and sigmoid(K * eval) meet at one half.
void Tuning::fit_or_keep_k() {
  if (state_.k > 0) {
    k_ = static_cast<float>(state_.k);
    note(text("K = %.6f from the checkpoint", state_.k));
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
  note(text("K = %.6f: an edge of 100 cp predicts a score of %.1f%%", state_.k, 100.0 * sigmoid(k_ * 100.0f)));
}

// The summed loss of each chunk of the records [begin, end) (taken through `order` unless
// it is null) into chunk_loss_, and with_gradient the gradient of their mean loss into
// the workers' fixed-point arrays.
void Tuning::losses(const std::vector<DataRecord>& records, const uint32_t* order, std::size_t begin, std::size_t end,
                    bool with_gradient) {
  const std::size_t chunks = (end - begin + POSITION_CHUNK - 1) / POSITION_CHUNK;
  chunk_loss_.assign(chunks, 0.0);
  const float record_weight = 1.0f / static_cast<float>(end - begin);  // of one record in the mean
  share(chunks, [&](int t, std::size_t c) {
    Workspace& w = *work_[static_cast<std::size_t>(t)];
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
      const float p = sigmoid(k_ * white_value(w.terms, values_.data(), blended));
      const float error = p - target(r);
      loss += static_cast<double>(error) * error;
      if (with_gradient)
        for_each_gradient(w.terms, values_.data(), blended, 2.0f * error * p * (1.0f - p) * k_ * record_weight, add);
    }
    chunk_loss_[c] = loss;
  });
}

void Tuning::train_batch(const std::vector<uint32_t>& order, std::size_t begin, std::size_t end) {
  losses(data_.training, order.data(), begin, end, true);
  for (double loss : chunk_loss_) epoch_loss_ += loss;
  const std::size_t value_chunks = (WEIGHT_VALUES + VALUE_CHUNK - 1) / VALUE_CHUNK;
  share(value_chunks, [&](int, std::size_t c) {
    const std::size_t lo = c * VALUE_CHUNK, hi = std::min(WEIGHT_VALUES, lo + VALUE_CHUNK);
    for (std::size_t i = lo; i < hi; ++i) {
      int64_t sum = 0;
      for (const auto& w : work_) {
        sum += w->gradient[i];
        w->gradient[i] = 0;
      }
      gradient_[i] = static_cast<float>(static_cast<double>(sum) / FIXED_ONE);
    }
  });
  ++model_.steps;
  step_bases(model_, adam_, gradient_.data());
  share(value_chunks, [&](int, std::size_t c) {
    const std::size_t lo = c * VALUE_CHUNK, hi = std::min(WEIGHT_VALUES, lo + VALUE_CHUNK);
    adam_step(model_, adam_, gradient_.data(), lo, hi);
    effective_values(model_, lo, hi, values_.data());
  });
  if (s_.fit_draw_scale) {
    // A factor stays between 0 and 1: drawish material never scores above the rest.
    for (std::size_t i = DRAW_SCALE_VALUE; i < WEIGHT_VALUES; ++i)
      model_.parameters[i] = std::clamp(model_.parameters[i], 0.0f, 1.0f);
    effective_values(model_, DRAW_SCALE_VALUE, WEIGHT_VALUES, values_.data());
  }
}

double Tuning::mean_loss(const std::vector<DataRecord>& records) {
  if (records.empty()) return -1;
  losses(records, nullptr, 0, records.size(), false);
  double sum = 0;
  for (double loss : chunk_loss_) sum += loss;
  return sum / static_cast<double>(records.size());
}

void Tuning::train_epoch(uint32_t epoch, EpochRow& row) {
  const Clock::time_point start = Clock::now();
  const std::size_t n = data_.training.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  Random random(mix64(s_.seed) ^ mix64(epoch));
  random.shuffle(std::span(order));

  adam_.rate = static_cast<float>(s_.adam.rate * std::pow(s_.rate_decay, epoch - 1));
  epoch_loss_ = 0;
  const std::string stage = text("epoch %u", epoch);
  const std::size_t batch = static_cast<std::size_t>(s_.batch);
  for (std::size_t begin = 0; begin < n; begin += batch) {
    train_batch(order, begin, std::min(n, begin + batch));
    if (seconds_since(last_progress_) > PROGRESS_SECONDS) {
      last_progress_ = Clock::now();
      progress(stage.c_str(), std::min(n, begin + batch), n);
    }
  }
  row.epoch = static_cast<int>(epoch);
  row.training = epoch_loss_ / static_cast<double>(n);
  row.validation = mean_loss(data_.validation);
  row.seconds = seconds_since(start);
}

bool Tuning::write_outputs(std::string& error) {
  if (!write_values(s_.out, state_.best)) {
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
    state_.best = values_;
    state_.stale = 0;
  } else {
    ++state_.stale;
  }
  state_.epochs_done = static_cast<uint32_t>(row.epoch);
  state_.history.push_back(row);
  if (cb_.epoch) cb_.epoch(row, improved);
  return write_outputs(error);
}

bool Tuning::run(std::string& error) {
  if (!load(error)) return false;
  const std::string checkpoint = checkpoint_path(s_.out);
  bool resumed = false;
  if (s_.resume) {
    if (std::FILE* f = std::fopen(checkpoint.c_str(), "rb")) {
      std::fclose(f);
      if (!read_checkpoint(checkpoint, model_, state_, error)) return false;
      if (state_.fingerprint != fingerprint(s_, data_)) {
        error = "the checkpoint " + checkpoint + " was made with other data files or settings";
        return false;
      }
      resumed = true;
      note(text("resuming after epoch %u (best %u)", state_.epochs_done, state_.best_epoch));
    } else {
      note("no checkpoint " + checkpoint + " yet: starting a new run");
    }
  }
  if (resumed) {
    start_values_ = model_.start;
    model_.fixed.assign(WEIGHT_VALUES, 0);
  } else {
    const std::unique_ptr<const Weights> init(load_weights_from(s_.init));
    const float* first = reinterpret_cast<const float*>(init.get());
    start_values_.assign(first, first + WEIGHT_VALUES);
    model_ = make_model(start_values_);
    state_.fingerprint = fingerprint(s_, data_);
  }
  std::memcpy(static_cast<void*>(own_weights_.get()), start_values_.data(), WEIGHTS_FILE_BYTES);
  prepare_positions();
  fix_values();
  fit_or_keep_k();
  adam_ = s_.adam;
  effective_values(model_, 0, WEIGHT_VALUES, values_.data());

  if (!resumed) {
    EpochRow row;
    double sum = 0;
    for (std::size_t i = 0; i < start_evals_.size(); ++i) {
      const double e = sigmoid(k_ * start_evals_[i]) - target(data_.training[i]);
      sum += e * e;
    }
    row.training = sum / static_cast<double>(start_evals_.size());
    row.validation = mean_loss(data_.validation);
    if (!finish_epoch(row, error)) return false;
  }
  start_evals_ = {};
  for (uint32_t epoch = state_.epochs_done + 1; !state_.finished && epoch <= static_cast<uint32_t>(s_.epochs); ++epoch) {
    EpochRow row;
    train_epoch(epoch, row);
    if (!finish_epoch(row, error)) return false;
    if (state_.stale >= static_cast<uint32_t>(s_.patience)) {
      note(text("no better validation loss for %u epochs: stopping", state_.stale));
      state_.finished = 1;
      if (!write_checkpoint(checkpoint, model_, state_)) {
        error = "can't write '" + checkpoint + "'";
        return false;
      }
    }
  }
  note(text("best epoch %u, loss %.6f, written to %s", state_.best_epoch, state_.best_loss, s_.out.c_str()));
  return write_outputs(error);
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

bool run_tuning(const TuneSettings& settings, const TuneCallbacks& callbacks, std::string& error) {
  Tuning tuning(settings, callbacks);
  return tuning.run(error);
}

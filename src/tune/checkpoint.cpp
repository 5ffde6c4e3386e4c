#include "tune/checkpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/eval/unit.h"
#include "util/replace_file.h"

namespace {

constexpr char CHECKPOINT_MAGIC[8] = {'O', 'R', 'V', 'T', 'U', 'N', 'E', '2'};
constexpr uint32_t MAX_ROWS = 1000000;

template <class T>
bool put(std::FILE* f, const T* data, std::size_t n) { return std::fwrite(data, sizeof(T), n, f) == n; }
template <class T>
bool get(std::FILE* f, T* data, std::size_t n) { return std::fread(data, sizeof(T), n, f) == n; }

}  // namespace

bool write_checkpoint(const std::string& path, const TunerModel& m, const RunState& r) {
  return replace_file(path, [&](std::FILE* f) {
    const uint32_t rows = static_cast<uint32_t>(r.history.size());
    return put(f, CHECKPOINT_MAGIC, 8) && put(f, &r.fingerprint, 1) && put(f, &r.epochs_done, 1) &&
           put(f, &r.best_epoch, 1) && put(f, &r.epochs_without_gain, 1) && put(f, &r.stopped_early, 1) &&
           put(f, &r.k, 1) && put(f, &r.best_loss, 1) && put(f, &m.steps, 1) && put(f, &rows, 1) &&
           put(f, r.history.data(), rows) && put(f, m.start.data(), WEIGHT_VALUES) &&
           put(f, m.parameters.data(), PARAMETERS) && put(f, m.moment1.data(), PARAMETERS) &&
           put(f, m.moment2.data(), PARAMETERS) && put(f, r.best.data(), WEIGHT_VALUES);
  });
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
            get(f, &r.epochs_done, 1) && get(f, &r.best_epoch, 1) && get(f, &r.epochs_without_gain, 1) &&
            get(f, &r.stopped_early, 1) && get(f, &r.k, 1) && get(f, &r.best_loss, 1) && get(f, &m.steps, 1) &&
            get(f, &rows, 1) && rows < MAX_ROWS;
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


#pragma once
// The tuner's parameters and their optimiser.
//
// Every file value is a parameter, except that each king-bucket table ([32][6][64]) is
// trained as a shared base [6][64] plus a per-bucket correction: the file value is their
// sum, the correction is pulled toward zero, so a bucket that few positions reach keeps
// close to what all buckets share. Values held fixed keep the starting file's value.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

#include "engine/eval/unit.h"

// A king-bucket table of the weights file: its name, its first value and its size in
// values, all taken from the Weights record.
struct BucketTable {
  const char* name;
  std::size_t first;
  std::size_t values;
};

#define ORVANE_BUCKET_TABLE(member) \
  BucketTable { #member, offsetof(Weights, member) / sizeof(float), sizeof(Weights::member) / sizeof(float) }
inline constexpr BucketTable BUCKET_TABLE_LIST[] = {
    ORVANE_BUCKET_TABLE(own_king_pst), ORVANE_BUCKET_TABLE(opp_king_pst), ORVANE_BUCKET_TABLE(passed_own),
    ORVANE_BUCKET_TABLE(passed_opp),   ORVANE_BUCKET_TABLE(safe_check),   ORVANE_BUCKET_TABLE(king_zone),
};
#undef ORVANE_BUCKET_TABLE

inline constexpr int BUCKET_TABLES = static_cast<int>(std::size(BUCKET_TABLE_LIST));
inline constexpr std::size_t BUCKETS = std::extent_v<decltype(Weights::own_king_pst)>;
inline constexpr std::size_t BUCKET_ROW_VALUES = sizeof(Weights::own_king_pst[0]) / sizeof(float);  // one bucket
inline constexpr std::size_t BASE_VALUES = BUCKET_TABLES * BUCKET_ROW_VALUES;

// The shared base works row by row, so every table has the same shape.
constexpr bool bucket_tables_alike() {
  for (const BucketTable& t : BUCKET_TABLE_LIST)
    if (t.values != BUCKETS * BUCKET_ROW_VALUES) return false;
  return true;
}
static_assert(bucket_tables_alike(), "every king-bucket table has the shape [32][6][64]");
inline constexpr std::size_t PARAMETERS = WEIGHT_VALUES + BASE_VALUES;

// The default strength of the pull of bucket corrections toward zero, for the tuner and
// the training loop alike: none, as play settled (1e-4 before).
inline constexpr double DEFAULT_BUCKET_L2 = 0;

struct AdamSettings {
  float rate = 3e-4f;
  float beta1 = 0.9f;
  float beta2 = 0.999f;
  float epsilon = 1e-8f;
  float correction_l2 = static_cast<float>(DEFAULT_BUCKET_L2);  // the pull of bucket corrections toward zero
};

struct TunerModel {
  std::vector<float> start;        // the starting file's values
  std::vector<float> parameters;   // PARAMETERS: file-shaped (corrections in bucket tables), then the bases
  std::vector<uint8_t> fixed;      // per file value: held at its starting value
  std::vector<float> moment1;      // Adam, per parameter
  std::vector<float> moment2;
  uint64_t steps = 0;
};

// The base parameter of a file value, or -1 when the value is not in a bucket table.
int64_t base_of(std::size_t value);

// Splits the starting values into bases (the mean over buckets) and corrections;
// nothing fixed yet, optimiser state zero.
TunerModel make_model(const std::vector<float>& start);

// The file's values the model stands for: fixed ones at their start, the others the
// parameter plus its base.
void effective_values(const TunerModel& model, std::size_t begin, std::size_t end, float* out);

// One Adam step over the file values [begin, end) with the batch gradient `gradient`
// (file-shaped); fixed values are skipped, corrections get the L2 pull. step_bases steps
// the bases with the sum of their buckets' gradients. `steps` must already count the step.
void adam_step(TunerModel& model, const AdamSettings& s, const float* gradient, std::size_t begin, std::size_t end);
void step_bases(TunerModel& model, const AdamSettings& s, const float* gradient);

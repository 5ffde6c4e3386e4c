/*
 * Maps file values to trained parameters and back, and moves them with Adam. make_model splits
 * each bucket table into bases and corrections, effective_values joins them again, and step_bases
 * and adam_step move the two parts from the same batch gradient. The caller raises `steps` once
 * before both: at step 0 the bias terms are 0 and the update would divide by them.
 */
#include "tune/model.h"

#include <cmath>

namespace {

// One parameter's Adam update; `l2` adds the pull toward zero.
inline void adam_update(TunerModel& m, const AdamSettings& s, std::size_t k, float g, float l2, float bias1,
                        float bias2) {
  // The derivative of l2 * parameter^2. It passes through both moments like the rest of the
  // gradient, unlike decoupled weight decay.
  g += 2.0f * l2 * m.parameters[k];
  m.moment1[k] = s.beta1 * m.moment1[k] + (1.0f - s.beta1) * g;
  m.moment2[k] = s.beta2 * m.moment2[k] + (1.0f - s.beta2) * g * g;
  const float mean = m.moment1[k] / bias1;
  const float square = m.moment2[k] / bias2;
  m.parameters[k] -= s.rate * mean / (std::sqrt(square) + s.epsilon);
}

void bias_terms(const TunerModel& m, const AdamSettings& s, float& bias1, float& bias2) {
  const double t = static_cast<double>(m.steps);
  bias1 = static_cast<float>(1.0 - std::pow(static_cast<double>(s.beta1), t));
  bias2 = static_cast<float>(1.0 - std::pow(static_cast<double>(s.beta2), t));
}

}  // namespace

// The remainder drops the bucket, so values r and BUCKET_ROW_VALUES + r of one table share base r.
int64_t base_of(std::size_t value) {
  for (int table = 0; table < BUCKET_TABLES; ++table) {
    const std::size_t start = BUCKET_TABLE_LIST[table].first;
    if (value >= start && value < start + BUCKET_TABLE_LIST[table].values)
      return static_cast<int64_t>(WEIGHT_VALUES + table * BUCKET_ROW_VALUES + (value - start) % BUCKET_ROW_VALUES);
  }
  return -1;
}

TunerModel make_model(const std::vector<float>& start) {
  TunerModel m;
  m.start = start;
  m.parameters.assign(PARAMETERS, 0.0f);
  m.fixed.assign(WEIGHT_VALUES, 0);
  m.moment1.assign(PARAMETERS, 0.0f);
  m.moment2.assign(PARAMETERS, 0.0f);
  for (std::size_t i = 0; i < WEIGHT_VALUES; ++i) m.parameters[i] = start[i];
  for (int table = 0; table < BUCKET_TABLES; ++table) {
    const std::size_t first = BUCKET_TABLE_LIST[table].first;
    for (std::size_t r = 0; r < BUCKET_ROW_VALUES; ++r) {
      double sum = 0;
      for (std::size_t b = 0; b < BUCKETS; ++b) sum += start[first + b * BUCKET_ROW_VALUES + r];
      const float mean = static_cast<float>(sum / BUCKETS);
      m.parameters[WEIGHT_VALUES + table * BUCKET_ROW_VALUES + r] = mean;
      // What is left is the distance from the mean: with two buckets at 1 and 3 the base would be
      // 2 and the corrections -1 and +1.
      for (std::size_t b = 0; b < BUCKETS; ++b) m.parameters[first + b * BUCKET_ROW_VALUES + r] -= mean;
    }
  }
  return m;
}

void effective_values(const TunerModel& m, std::size_t begin, std::size_t end, float* out) {
  for (std::size_t i = begin; i < end; ++i) {
    // Taken from the start and not from the parameters, because the base of a fixed value may
    // still move with the other buckets.
    if (m.fixed[i]) {
      out[i] = m.start[i];
      continue;
    }
    const int64_t base = base_of(i);
    out[i] = base < 0 ? m.parameters[i] : m.parameters[i] + m.parameters[static_cast<std::size_t>(base)];
  }
}

void adam_step(TunerModel& m, const AdamSettings& s, const float* gradient, std::size_t begin, std::size_t end) {
  float bias1, bias2;
  bias_terms(m, s, bias1, bias2);
  for (std::size_t i = begin; i < end; ++i) {
    if (m.fixed[i]) continue;
    const float l2 = base_of(i) < 0 ? 0.0f : s.correction_l2;
    adam_update(m, s, i, gradient[i], l2, bias1, bias2);
  }
}

void step_bases(TunerModel& m, const AdamSettings& s, const float* gradient) {
  float bias1, bias2;
  bias_terms(m, s, bias1, bias2);
  for (int table = 0; table < BUCKET_TABLES; ++table) {
    const std::size_t first = BUCKET_TABLE_LIST[table].first;
    for (std::size_t r = 0; r < BUCKET_ROW_VALUES; ++r) {
      float g = 0.0f;
      for (std::size_t b = 0; b < BUCKETS; ++b) {
        const std::size_t i = first + b * BUCKET_ROW_VALUES + r;
        // A fixed value does not follow its base, so its gradient has no say in where the base
        // goes.
        if (!m.fixed[i]) g += gradient[i];
      }
      adam_update(m, s, WEIGHT_VALUES + table * BUCKET_ROW_VALUES + r, g, 0.0f, bias1, bias2);
    }
  }
}

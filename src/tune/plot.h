#pragma once
// The losses of a tuning run, per epoch, as a CSV table and an SVG chart.

#include <string>
#include <vector>

struct EpochRow {
  int epoch = 0;            // 0: the starting weights
  double training = 0;      // mean loss over the epoch's batches (at the weights each batch saw)
  double validation = 0;    // after the epoch; negative when there is no validation share
  double seconds = 0;       // the epoch's wall time
};

// Both return false when the file cannot be written.
bool write_loss_csv(const std::string& path, const std::vector<EpochRow>& rows);
bool write_loss_svg(const std::string& path, const std::vector<EpochRow>& rows);

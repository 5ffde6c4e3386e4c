/*
 * Draws the epoch history of a run as a CSV table and as an SVG chart. For the chart, frame_of
 * first finds the range of epochs and losses, and the Frame then turns each epoch and loss into
 * pixels for the grid, the labels and both curves. Both writers print through replace_file and
 * report a stream error as failure. A negative loss means that there is none, and it is left out
 * of the range and the curves.
 */
#include "tune/plot.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "util/replace_file.h"

namespace {

constexpr double WIDTH = 720;
constexpr double HEIGHT = 420;
constexpr double LEFT = 80;    // room for the loss labels
constexpr double RIGHT = 20;
constexpr double TOP = 40;
constexpr double BOTTOM = 50;  // room for the epoch labels
constexpr int GRID_LINES = 5;

struct Frame {
  double first_epoch, last_epoch, low, high;
  double x(double epoch) const {
    // A span of at least 1 keeps a single epoch from dividing by zero; it then lands on the left
    // edge.
    const double span = std::max(last_epoch - first_epoch, 1.0);
    return LEFT + (epoch - first_epoch) / span * (WIDTH - LEFT - RIGHT);
  }
  // SVG counts y downwards, so `high` maps to TOP (40) and `low` to HEIGHT - BOTTOM (370). It
  // needs high > low, which the margin in frame_of provides.
  double y(double loss) const { return TOP + (high - loss) / (high - low) * (HEIGHT - TOP - BOTTOM); }
};

std::string polyline(const std::vector<EpochRow>& rows, const Frame& f, bool validation, const char* colour) {
  std::string points;
  char text[64];
  for (const EpochRow& r : rows) {
    const double loss = validation ? r.validation : r.training;
    if (loss < 0) continue;
    std::snprintf(text, sizeof text, "%.1f,%.1f ", f.x(r.epoch), f.y(loss));
    points += text;
  }
  // With no validation share every loss is skipped, and the chart gets no element for that curve.
  if (points.empty()) return "";
  return "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
}

void print_csv(std::FILE* file, const std::vector<EpochRow>& rows) {
  std::fprintf(file, "epoch,training_loss,validation_loss,seconds\n");
  for (const EpochRow& r : rows) {
    // A missing validation loss becomes an empty field, so each row keeps its four columns.
    if (r.validation >= 0)
      std::fprintf(file, "%d,%.8f,%.8f,%.2f\n", r.epoch, r.training, r.validation, r.seconds);
    else
      std::fprintf(file, "%d,%.8f,,%.2f\n", r.epoch, r.training, r.seconds);
  }
}

// The frame around every loss, with a margin.
Frame frame_of(const std::vector<EpochRow>& rows) {
  Frame f{0, 1, 0, 1};
  if (!rows.empty()) {
    f.first_epoch = rows.front().epoch;
    f.last_epoch = rows.back().epoch;
    // The range starts inside out, so the first loss found sets both ends.
    f.low = 1e300;
    f.high = -1e300;
    for (const EpochRow& r : rows)
      for (double loss : {r.training, r.validation})
        if (loss >= 0) f.low = std::min(f.low, loss), f.high = std::max(f.high, loss);
    // Losses from 0.10 to 0.12 get a margin of 0.001 on each side. The floor of 1e-6 keeps the
    // range open when all losses are equal, as after the first row alone.
    const double pad = std::max((f.high - f.low) * 0.05, 1e-6);
    f.low -= pad;
    f.high += pad;
  }
  return f;
}

void print_svg(std::FILE* file, const std::vector<EpochRow>& rows) {
  const Frame f = frame_of(rows);
  std::fprintf(file,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" "
               "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
               WIDTH, HEIGHT);
  std::fprintf(file, "<text x=\"%.0f\" y=\"24\" font-size=\"15\">Loss per epoch</text>\n", LEFT);
  // GRID_LINES counts the gaps, so six lines are drawn, the outer two on the frame's edges.
  for (int i = 0; i <= GRID_LINES; ++i) {
    const double loss = f.low + (f.high - f.low) * i / GRID_LINES;
    std::fprintf(file, "<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", LEFT, WIDTH - RIGHT,
                 f.y(loss), f.y(loss));
    std::fprintf(file, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.5f</text>\n", LEFT - 6, f.y(loss) + 4, loss);
  }
  const int span = static_cast<int>(f.last_epoch - f.first_epoch);
  // Thins the epoch labels: a span of 47 gives a label every 4 epochs, from 0 to 44 in a run
  // starting at 0, and a span under 20 labels each epoch.
  const int every = std::max(1, span / 10);
  for (int e = static_cast<int>(f.first_epoch); e <= static_cast<int>(f.last_epoch); e += every)
    std::fprintf(file, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%d</text>\n", f.x(e),
                 HEIGHT - BOTTOM + 18, e);
  std::fprintf(file, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">epoch</text>\n", (LEFT + WIDTH - RIGHT) / 2,
               HEIGHT - 10);
  std::fprintf(file, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888\"/>\n",
               LEFT, TOP, WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM);
  std::fputs(polyline(rows, f, false, "#1f77b4").c_str(), file);
  std::fputs(polyline(rows, f, true, "#d62728").c_str(), file);
  std::fprintf(file,
               "<text x=\"%.0f\" y=\"24\" fill=\"#1f77b4\">training</text>\n"
               "<text x=\"%.0f\" y=\"24\" fill=\"#d62728\">validation</text>\n</svg>\n",
               WIDTH - 180, WIDTH - 100);
}

}  // namespace

bool write_loss_csv(const std::string& path, const std::vector<EpochRow>& rows) {
  return replace_file(path, [&](std::FILE* file) {
    print_csv(file, rows);
    // The prints do not check their results one by one; the stream's error flag stays set once a
    // write fails, so one look at the end covers them.
    return std::ferror(file) == 0;
  });
}

bool write_loss_svg(const std::string& path, const std::vector<EpochRow>& rows) {
  return replace_file(path, [&](std::FILE* file) {
    print_svg(file, rows);
    return std::ferror(file) == 0;
  });
}

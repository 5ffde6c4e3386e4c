#include "train/state.h"
#include "util/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* STATE_HEADER = "orvane train state 1";
constexpr const char* STEP_NAMES[] = {"data", "tune", "gate", "promote"};

std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string row_line(const GenerationRow& r) {
  std::ostringstream out;
  out << "row " << r.generation << " games=" << r.games << " positions=" << r.positions << " files=" << r.files
      << " start_loss=" << number_text(r.start_loss) << " best_loss=" << number_text(r.best_loss)
      << " best_epoch=" << r.best_epoch << " epochs=" << r.epochs
      << " verdict=" << (r.verdict.empty() ? "-" : r.verdict) << " wins=" << r.wins << " draws=" << r.draws
      << " losses=" << r.losses << " elo=" << number_text(r.elo) << " elo_error=" << number_text(r.elo_error)
      << " promoted=" << (r.promoted ? 1 : 0) << " seconds=" << number_text(r.seconds);
  return out.str();
}

// "row N key=value ..." into a row; false on a field that does not read.
bool read_row(std::istringstream& words, GenerationRow& r) {
  if (!(words >> r.generation)) return false;
  std::string field;
  while (words >> field) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    const bool numeric = !value.empty() && *end == '\0';
    if (key == "verdict") {
      r.verdict = value == "-" ? "" : value;
      continue;
    }
    if (!numeric) return false;
    if (key == "games") r.games = static_cast<uint64_t>(number);
    else if (key == "positions") r.positions = static_cast<uint64_t>(number);
    else if (key == "files") r.files = static_cast<int>(number);
    else if (key == "start_loss") r.start_loss = number;
    else if (key == "best_loss") r.best_loss = number;
    else if (key == "best_epoch") r.best_epoch = static_cast<int>(number);
    else if (key == "epochs") r.epochs = static_cast<int>(number);
    else if (key == "wins") r.wins = static_cast<uint64_t>(number);
    else if (key == "draws") r.draws = static_cast<uint64_t>(number);
    else if (key == "losses") r.losses = static_cast<uint64_t>(number);
    else if (key == "elo") r.elo = number;
    else if (key == "elo_error") r.elo_error = number;
    else if (key == "promoted") r.promoted = number != 0;
    else if (key == "seconds") r.seconds = number;
    else return false;
  }
  return true;
}

}  // namespace

const char* train_step_name(TrainStep step) { return STEP_NAMES[static_cast<int>(step)]; }

std::optional<TrainStep> train_step_from_name(const std::string& name) {
  for (int i = 0; i < 4; ++i)
    if (name == STEP_NAMES[i]) return static_cast<TrainStep>(i);
  return std::nullopt;
}

GenerationRow& TrainState::current() {
  while (static_cast<int>(rows.size()) < generation) {
    rows.emplace_back();
    rows.back().generation = static_cast<int>(rows.size());
  }
  return rows[generation - 1];
}

std::optional<TrainState> read_train_state(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TrainState state;
  std::string line;
  int number = 0;
  bool have_step = false;
  while (std::getline(in, line)) {
    ++number;
    const auto fail = [&] {
      error = path + ": line " + std::to_string(number) + " does not read";
      return std::nullopt;
    };
    if (number == 1) {
      if (line != STATE_HEADER) {
        error = path + ": not a state file of this training loop";
        return std::nullopt;
      }
      continue;
    }
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "setting") {
      std::string name, value;
      if (!(words >> name)) return fail();
      std::getline(words >> std::ws, value);
      state.settings.push_back({name, value});
    } else if (key == "generation") {
      if (!(words >> state.generation) || state.generation < 1) return fail();
    } else if (key == "step") {
      std::string name;
      words >> name;
      const std::optional<TrainStep> step = train_step_from_name(name);
      if (!step) return fail();
      state.step = *step;
      have_step = true;
    } else if (key == "best") {
      if (!(words >> state.best) || state.best < 0) return fail();
    } else if (key == "row") {
      GenerationRow row;
      if (!read_row(words, row) || row.generation != static_cast<int>(state.rows.size()) + 1) return fail();
      state.rows.push_back(row);
    } else if (!key.empty()) {
      return fail();
    }
  }
  if (number == 0 || !have_step || state.best >= state.generation) {
    error = path + ": incomplete state file";
    return std::nullopt;
  }
  return state;
}

bool write_train_state(const std::string& path, const TrainState& state, std::string& error) {
  std::string text = std::string(STATE_HEADER) + "\n";
  for (const auto& [name, value] : state.settings) text += "setting " + name + " " + value + "\n";
  text += "generation " + std::to_string(state.generation) + "\n";
  text += std::string("step ") + train_step_name(state.step) + "\n";
  text += "best " + std::to_string(state.best) + "\n";
  for (const GenerationRow& row : state.rows) text += row_line(row) + "\n";

  return replace_file_text(path, text, error);
}


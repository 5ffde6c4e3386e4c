/*
 * Turns a TrainState into lines of text and back. Each line after the header opens with a key
 * word, by which read_train_state picks the parser for the rest of the line; write_train_state
 * puts out the same keys, so the two must change together. Single lines are checked as they are
 * read. The checks that compare lines with one another, such as rows against the generation, wait
 * until the whole file is in. A refusal gives nullopt and a message in `error`, and no partly read
 * state gets out.
 */
#include "train/state.h"
#include "util/file.h"
#include "util/replace_file.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr const char* STATE_HEADER = "orvane train state 1";
// Indexed by the numeric value of TrainStep, so the order must be that of the enum. The words are
// also what state files hold: a changed word makes existing files unreadable.
constexpr const char* STEP_NAMES[] = {"data", "tune", "gate", "promote"};
constexpr const char* SPLIT_BY_RUN = "run";
constexpr const char* SPLIT_BY_GENERATION = "generation";

// The point and the underscore count as part of a word, so the digits in "v1.5" or "net_2" are not
// taken for the start of a number.
bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; }

// Loops before the shortest form wrote their real-valued settings with "%.17g" (0.1 as
// 0.10000000000000001). Such a number in a setting's text is read in its shortest form,
// so that an old state still compares equal to the command that made it. A number is
// rewritten only when it has a point or an exponent and "%.17g" gives exactly its text.
std::string shortest_reals(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A number starts only at a digit that does not continue a word. A minus sign is copied as an
    // ordinary character and the digits after it are looked at on their own.
    const bool starts = std::isdigit(static_cast<unsigned char>(text[i])) && (i == 0 || !word_character(text[i - 1]));
    char* end = nullptr;
    const double value = starts ? std::strtod(text.c_str() + i, &end) : 0;
    const std::size_t length = starts ? static_cast<std::size_t>(end - (text.c_str() + i)) : 0;
    if (length == 0) {
      out += text[i++];
      continue;
    }
    const std::string number = text.substr(i, length);
    char long_form[40];
    // For the text 0.10000000000000001 this prints the same text again, so the number is replaced
    // by its short form; for 0.1 it also prints 0.10000000000000001, which differs from the text,
    // so 0.1 stays as it is.
    std::snprintf(long_form, sizeof long_form, "%.17g", value);
    const bool real = number.find_first_of(".eE") != std::string::npos;
    // In "1.2.3" strtod stops after "1.2", but the point that follows shows a longer word, so the
    // piece is copied unchanged.
    const bool whole_word = i + length == text.size() || !word_character(text[i + length]);
    out += real && whole_word && number == long_form ? exact_text(value) : number;
    i += length;
  }
  return out;
}

// "data G SIZE HASH NAME": the name last, since it may hold spaces.
std::string data_file_line(const DataFileRecord& f) {
  // The longest head takes 55 characters: an 11-character generation, a 20-digit size, 16 hash
  // digits and the fixed text. The hash is padded with zeros because the reader insists on 16
  // digits.
  char head[80];
  std::snprintf(head, sizeof head, "data %d %" PRIu64 " %016" PRIx64 " ", f.generation, f.size, f.hash);
  return head + f.name;
}

bool read_data_file_line(std::istringstream& words, DataFileRecord& f) {
  std::string hash;
  // Exactly 16 characters are asked for, so a hash cut short is refused and the value can't
  // overflow 64 bits.
  if (!(words >> f.generation >> f.size >> hash) || hash.size() != 16) return false;
  char* end = nullptr;
  f.hash = std::strtoull(hash.c_str(), &end, 16);
  if (*end != '\0') return false;
  // The rest of the line is the name, inner spaces included. When nothing follows the hash the
  // name stays empty and the line is refused.
  std::getline(words >> std::ws, f.name);
  return !f.name.empty();
}

// "slurm-step NAME", then "slurm-task I JOB done|wait" for each task in order.
void add_jobs_lines(const StepJobs& jobs, std::string& text) {
  // An empty name means the step does not run on a cluster; no job lines are written, and the
  // reader then leaves `jobs` at its default.
  if (jobs.name.empty()) return;
  text += "slurm-step " + jobs.name + "\n";
  for (std::size_t i = 0; i < jobs.tasks.size(); ++i)
    text += "slurm-task " + std::to_string(i) + " " + (jobs.tasks[i].job.empty() ? "-" : jobs.tasks[i].job) +
            (jobs.tasks[i].done ? " done" : " wait") + "\n";
}

// Takes a task only after the slurm-step line and only when its index is the next one, so that a
// task's place in the vector is its number. A fourth word on the line is refused.
bool read_task_line(std::istringstream& words, StepJobs& jobs) {
  std::size_t index = 0;
  std::string job, state, extra;
  if (jobs.name.empty() || !(words >> index >> job >> state) || (words >> extra) || index != jobs.tasks.size() ||
      (state != "done" && state != "wait"))
    return false;
  // "-" stands for a task without a job, since an empty word would shift the fields after it:
  // "slurm-task 0 - wait" becomes an empty job that is not done.
  jobs.tasks.push_back({job == "-" ? "" : job, state == "done"});
  return true;
}

// The row lines must be those of generations 1 to the one in hand, or to the one before
// while the data step of the one in hand has not begun: a state with rows missing would
// otherwise show an empty table and go on as if nothing had been done. Loops before this
// check wrote the next generation's row, untouched, when a generation ended; it is
// dropped, so that a finished loop shows no row that will not run.
bool rows_match(TrainState& state) {
  const std::size_t generation = static_cast<std::size_t>(state.generation);
  // At generation 3 with its data step to do, three rows are accepted here only for a look at the
  // last: if it equals a fresh row numbered 3, it is removed and two remain. A row with any result
  // in it stays.
  if (state.step == TrainStep::Data && state.rows.size() == generation) {
    GenerationRow untouched;
    untouched.generation = state.generation;
    if (state.rows.back() == untouched) state.rows.pop_back();
  }
  // Generation 1 before its data step may have no rows at all. In the later steps the row of the
  // generation in hand must be there.
  return state.rows.size() == generation || (state.step == TrainStep::Data && state.rows.size() + 1 == generation);
}

std::string row_line(const GenerationRow& r) {
  std::ostringstream out;
  // An empty verdict is written as "-" to keep a visible value after the equals sign; read_row
  // turns it back. The reals go through exact_text, the whole numbers are printed directly.
  out << "row " << r.generation << " games=" << r.games << " positions=" << r.positions << " files=" << r.files
      << " start_loss=" << exact_text(r.start_loss) << " best_loss=" << exact_text(r.best_loss)
      << " best_epoch=" << r.best_epoch << " epochs=" << r.epochs
      << " verdict=" << (r.verdict.empty() ? "-" : r.verdict) << " wins=" << r.wins << " draws=" << r.draws
      << " losses=" << r.losses << " elo=" << exact_text(r.elo) << " elo_error=" << exact_text(r.elo_error)
      << " promoted=" << (r.promoted ? 1 : 0) << " seconds=" << exact_text(r.seconds);
  return out.str();
}

// "row N key=value ..." into a row; false on a field that does not read.
bool read_row(std::istringstream& words, GenerationRow& r) {
  // Only the generation has a fixed place. The fields after it may come in any order, a missing
  // one keeps its default, and a repeated one takes the last value.
  if (!(words >> r.generation)) return false;
  std::string field;
  while (words >> field) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The whole value must be a number: "12x" and an empty value both fail this test.
    const bool numeric = !value.empty() && *end == '\0';
    // Handled before the numeric test, which a verdict such as "H1" would not pass.
    if (key == "verdict") {
      r.verdict = value == "-" ? "" : value;
      continue;
    }
    if (!numeric) return false;
    // Counts come through a double, which holds whole numbers exactly up to 2^53.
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
  // The bound is the number of entries in STEP_NAMES and must grow with it. An unknown or empty
  // name matches none and gives nullopt.
  for (int i = 0; i < 4; ++i)
    if (name == STEP_NAMES[i]) return static_cast<TrainStep>(i);
  return std::nullopt;
}

// Adds rows until there is one for each generation up to the current one. The size after each
// addition is the new row's number: with two rows and generation 3, the added row gets 3. The
// generation must be at least 1 for the index below, and the returned reference does not survive a
// later growth of `rows`.
GenerationRow& TrainState::current() {
  while (static_cast<int>(rows.size()) < generation) {
    rows.emplace_back();
    rows.back().generation = static_cast<int>(rows.size());
  }
  return rows[generation - 1];
}

std::optional<TrainState> read_train_state(const std::string& path, std::string& error) {
  InputFile in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TrainState state;
  // A new TrainState has this true, so it must be turned off before reading; a "split" line
  // further down then sets it either way.
  state.split_by_run = false;  // the rule of states that do not name theirs
  std::string line;
  int number = 0;
  bool have_step = false;
  while (std::getline(in, line)) {
    ++number;
    // Made anew for each line, so the message carries the number of the line being read.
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
      // The value is the rest of the line, so it may hold spaces, and it may be empty.
      std::getline(words >> std::ws, value);
      state.settings.push_back({name, shortest_reals(value)});
    } else if (key == "generation") {
      if (!(words >> state.generation) || state.generation < 1) return fail();
    } else if (key == "step") {
      std::string name;
      words >> name;
      const std::optional<TrainStep> step = train_step_from_name(name);
      if (!step) return fail();
      state.step = *step;
      // The step has a default, so a file without a step line would pass for one at the data step;
      // this flag tells the two apart.
      have_step = true;
    } else if (key == "best") {
      if (!(words >> state.best) || state.best < 0) return fail();
    } else if (key == "row") {
      GenerationRow row;
      if (!read_row(words, row)) return fail();
      // Rows must come as 1, 2, 3 without a gap or a repeat, because current() finds a row by its
      // position.
      const int due = static_cast<int>(state.rows.size()) + 1;
      if (row.generation != due) {
        error = path + ": line " + std::to_string(number) + " is the row of generation " +
                std::to_string(row.generation) + " where that of generation " + std::to_string(due) + " is due";
        return std::nullopt;
      }
      state.rows.push_back(row);
    } else if (key == "data") {
      DataFileRecord file;
      if (!read_data_file_line(words, file) || file.generation < 1) return fail();
      state.data_files.push_back(file);
    } else if (key == "slurm-step") {
      if (!(words >> state.jobs.name)) return fail();
    } else if (key == "slurm-task") {
      if (!read_task_line(words, state.jobs)) return fail();
    } else if (key == "split") {
      std::string rule;
      words >> rule;
      if (rule != SPLIT_BY_RUN && rule != SPLIT_BY_GENERATION) return fail();
      state.split_by_run = rule == SPLIT_BY_RUN;
    } else if (!key.empty()) {
      return fail();
    }
  }
  // The best weights must come from an earlier generation: at generation 3, `best` may be 0, 1 or
  // 2.
  if (number == 0 || !have_step || state.best >= state.generation) {
    error = path + ": incomplete state file";
    return std::nullopt;
  }
  // Done after the loop because the row lines stand after the generation and step lines only by
  // the writer's habit; the reader takes them in any order. It may also remove an untouched last
  // row.
  if (!rows_match(state)) {
    const std::string rows = state.rows.empty() ? std::string("no row lines")
                                                : "row lines up to generation " + std::to_string(state.rows.size());
    error = path + ": holds " + rows + ", but the loop stands at generation " + std::to_string(state.generation) +
            "'s " + train_step_name(state.step) + " step";
    return std::nullopt;
  }
  for (const DataFileRecord& f : state.data_files)
    if (f.generation > state.generation) {
      error = path + ": records data of generation " + std::to_string(f.generation) + ", beyond the loop's " +
              std::to_string(state.generation);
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
  text += std::string("split ") + (state.split_by_run ? SPLIT_BY_RUN : SPLIT_BY_GENERATION) + "\n";
  for (const GenerationRow& row : state.rows) text += row_line(row) + "\n";
  for (const DataFileRecord& file : state.data_files) text += data_file_line(file) + "\n";
  // Puts the slurm-step line ahead of its tasks, the order that read_task_line depends on.
  add_jobs_lines(state.jobs, text);

  return replace_file_text(path, text, error);
}


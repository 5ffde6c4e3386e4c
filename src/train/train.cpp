#include "train/train.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/eval/eval.h"
#include "engine/eval/initial.h"
#include "play/openings.h"
#include "train/steps.h"
#include "train/window.h"
#include "util/file_lock.h"
#include "util/replace_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The names of a run's folder.
constexpr const char* GENERATION_PREFIX = "gen-";  // then the generation's number, three digits or more
constexpr const char* DATA_FOLDER = "data";        // in a generation's folder
constexpr const char* LOCAL_DATA_FILE = "local.bin";
constexpr const char* LABELLED_FOLDER = "labelled";  // in a generation's folder, with a teacher

// Balanced gate openings made once into the folder when none are given.
constexpr const char* GATE_OPENINGS_FILE = "gate-openings.epd";
constexpr uint32_t MIN_GATE_OPENINGS = 50;
constexpr uint32_t MAX_GATE_OPENINGS = 1000;
constexpr uint64_t OPENING_TRIES_PER_POSITION = 200;
// The pull every run used before the loop recorded it.
constexpr double BUCKET_L2_BEFORE_RECORDED = 1e-4;
// The recorded sbatch options: one setting each, numbered from 1 in their order.
constexpr const char* SBATCH_OPTION_PREFIX = "sbatch-option-";

std::string limit_text(const MoveLimit& l) {
  switch (l.kind) {
    case LimitKind::Clock: return "tc " + exact_text(l.base) + "+" + exact_text(l.increment);
    case LimitKind::Nodes: return "nodes " + std::to_string(l.nodes);
    case LimitKind::Depth: return "depth " + std::to_string(l.depth);
  }
  return "?";
}

std::string openings_text(const std::string& path, const std::vector<std::string>& lines) {
  if (lines.empty()) return "-";
  return (path.empty() ? std::string("given") : path) + " (" + std::to_string(lines.size()) + " positions)";
}

std::string hand_set_path(const std::string& dir) { return dir + "/hand.eval"; }

// A gate's Elo with its error bar. Pairs that show no spread (one pair, or all of one
// score) give a bar of width 0, which would read as certainty; say there is none instead.
std::string gate_elo_text(const GenerationRow& r) {
  char text[64];
  if (r.elo_error > 0.0) std::snprintf(text, sizeof text, "%+.1f +- %.1f", r.elo, r.elo_error);
  else std::snprintf(text, sizeof text, "%+.1f (no interval)", r.elo);
  return text;
}

std::string summary_line(const GenerationRow& r, int opponent) {
  char text[512];
  std::snprintf(text, sizeof text,
                "generation %d: %llu games, %llu positions in %d files; loss %.6f -> %.6f (best epoch %d of %d); "
                "gate against %s: W %llu D %llu L %llu, Elo %s, %s; %s; %.0f s",
                r.generation, static_cast<unsigned long long>(r.games), static_cast<unsigned long long>(r.positions),
                r.files, r.start_loss, r.best_loss, r.best_epoch, r.epochs, generation_label(opponent).c_str(),
                static_cast<unsigned long long>(r.wins), static_cast<unsigned long long>(r.draws),
                static_cast<unsigned long long>(r.losses), gate_elo_text(r).c_str(), r.verdict.c_str(),
                r.promoted ? "promoted" : "kept the best", r.seconds);
  return text;
}

// A file of a run's own in a folder without a state file: the starting or best weights,
// the gate openings, or anything in a generation's folder but data put into its data
// folder before the loop's own games (by hand or by a scheduler, as a run may be given
// data before it begins). Empty when there is none, so that a new run may begin there.
std::string run_trace(const std::string& dir) {
  std::error_code failed;
  const std::string files[] = {generation_weights_path(dir, 0), best_weights_path(dir), dir + "/" + GATE_OPENINGS_FILE};
  for (const std::string& path : files)
    if (fs::exists(path, failed)) return path;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, failed)) {
    if (!e.path().filename().string().starts_with(GENERATION_PREFIX)) continue;
    if (!e.is_directory(failed)) return e.path().string();
    for (const fs::directory_entry& inside : fs::directory_iterator(e.path(), failed)) {
      if (inside.path().filename() != DATA_FOLDER || !inside.is_directory(failed)) return inside.path().string();
      // The loop's own data file, its run file or their temporaries.
      for (const fs::directory_entry& data : fs::directory_iterator(inside.path(), failed))
        if (data.path().filename().string().starts_with(LOCAL_DATA_FILE)) return data.path().string();
    }
  }
  return "";
}

// The best weights' copy, written only once a state names its generation as the best.
bool refresh_best(const std::string& dir, int best, std::string& error) {
  return copy_file_atomically(generation_weights_path(dir, best), best_weights_path(dir), error);
}

// A new run: the hand-set file, the starting weights (generation 0) and the state (the
// copy of the best follows it). Refused in a folder that holds a run's files but no state.
bool start_run(const TrainSettings& s, TrainState& state, std::string& error) {
  const std::string trace = run_trace(s.dir);
  if (!trace.empty()) {
    error = s.dir + " holds " + trace + " but no state file (" + train_state_path(s.dir) +
            "): it holds another run, or one whose state was lost, and a new run does not take it over; begin the " +
            "new run in another folder";
    return false;
  }
  if (!write_weights_file(hand_set_path(s.dir), *initial_weights())) {
    error = hand_set_path(s.dir) + ": write failed";
    return false;
  }
  if (!copy_file_atomically(s.weights, generation_weights_path(s.dir, 0), error)) return false;
  state = TrainState{};
  state.settings = s.recorded();
  return write_train_state(train_state_path(s.dir), state, error);
}

// The gate's openings: the given ones, or balanced positions made once with the
// starting weights and kept in the folder. A stop while they are made writes none.
StepOutcome gate_openings(const TrainSettings& s, const std::atomic<bool>& stop, std::vector<std::string>& lines,
                          std::string& error) {
  if (!s.gate_openings.empty()) {
    lines = s.gate_openings;
    return StepOutcome::Done;
  }
  const std::string path = s.dir + "/" + GATE_OPENINGS_FILE;
  if (fs::exists(path)) {
    std::optional<std::vector<std::string>> read = read_openings(path, error);
    if (read) lines = std::move(*read);
    return read ? StepOutcome::Done : StepOutcome::Failed;
  }
  OpeningsConfig config;
  config.count = std::clamp(s.gate_games / 2, MIN_GATE_OPENINGS, MAX_GATE_OPENINGS);
  config.seed = s.seed;
  std::unique_ptr<const Weights> weights(load_weights_from(generation_weights_path(s.dir, 0)));
  const uint64_t tries = config.count * OPENING_TRIES_PER_POSITION;
  OpeningsResult made = generate_openings(config, *weights, tries, stop, [](const OpeningsProgress&) {});
  if (made.interrupted) return StepOutcome::Stopped;
  lines = std::move(made.lines);
  std::string text = "# balanced gate openings of this training run\n";
  for (const std::string& line : lines) text += line + "\n";
  if (lines.empty()) {
    error = "no balanced openings found for the gate";
    return StepOutcome::Failed;
  }
  return replace_file_text(path, text, error) ? StepOutcome::Done : StepOutcome::Failed;
}

void note(const TrainCallbacks& cb, const std::string& line) {
  if (cb.note) cb.note(line);
}

// The tuning step: the window's data checked against the state's records (files that
// came since are recorded, and counted into the row when they are the generation's own),
// then the tuner.
StepOutcome tune_step(const TrainSettings& s, TrainState& state, const std::string& init, const std::atomic<bool>& stop,
                      const TrainCallbacks& cb, std::string& error) {
  const int generation = state.generation;
  WindowData window;
  if (!check_window(s, generation, state, window, error)) return StepOutcome::Failed;
  if (!window.grown.empty()) {
    const bool own = std::find(window.grown.begin(), window.grown.end(), generation) != window.grown.end();
    if (own && !count_data(recorded_data_paths(s, state, generation), state.current(), error))
      return StepOutcome::Failed;
    if (!write_train_state(train_state_path(s.dir), state, error)) return StepOutcome::Failed;
  }
  const TuneSettings t = tuning_settings(s, state, generation, init, std::move(window.files));
  return tune_generation(t, generation, state.current(), stop, cb, error);
}

// Where the step in hand runs. The data step and the gate run on the cluster when the
// command asks for it; `place` is then set up with the state's jobs, each change of which
// is written to the state file at once. A step begun one way is not continued the other:
// the cluster's tasks may still run, and the games of a local data file would be played
// twice.
bool cluster_place(const TrainSettings& s, TrainState& state, const std::optional<ClusterFolder>& folder,
                   ClusterPlace& place, const TrainCallbacks& cb, std::string& error) {
  const bool spread = state.step == TrainStep::Data || state.step == TrainStep::Gate;
  const std::string step = "generation " + std::to_string(state.generation) + "'s " + train_step_name(state.step) + " step";
  if (!spread) return true;
  if (!s.cluster) {
    if (!state.jobs.name.empty()) {
      error = step + " runs on the cluster (jobs " + state.jobs.name + " in " + train_state_path(s.dir) +
              "): continue it with the cluster's options";
      return false;
    }
    return true;
  }
  std::error_code failed;
  if (state.step == TrainStep::Data && state.jobs.name.empty() &&
      fs::exists(local_data_path(s.dir, state.generation), failed)) {
    error = step + " was begun on this machine (" + local_data_path(s.dir, state.generation) +
            "): continue it without the cluster";
    return false;
  }
  place.options = &*s.cluster;
  place.folder = *folder;
  place.step = generation_label(state.generation) + "-" + train_step_name(state.step);
  place.jobs = &state.jobs;
  const std::string path = train_state_path(s.dir);
  place.callbacks.record = [&state, path](const StepJobs&, std::string& e) { return write_train_state(path, state, e); };
  place.callbacks.note = cb.note;
  return true;
}

// The recorded settings that a resume may change: they decide where the cluster's tasks
// run, never what they play.
bool may_change(const std::string& key) {
  return key == "slurm-partition" || key == "slurm-time" || key.starts_with(SBATCH_OPTION_PREFIX);
}

RunSettings fixed_settings(const RunSettings& all) {
  RunSettings fixed;
  for (const RunSetting& r : all)
    if (!may_change(r.key)) fixed.push_back(r);
  return fixed;
}

// The state's settings compared with the command's, and the ones that may change taken
// from the command. A state from before the loop recorded where it runs takes the
// command's place, as such a run was continued either way.
std::string take_settings(RunSettings& recorded, const RunSettings& given) {
  if (find_setting(recorded, "slurm") == nullptr)
    for (const RunSetting& g : given)
      if (g.key.starts_with("slurm") || may_change(g.key)) recorded.push_back(g);
  const std::string difference = settings_difference(fixed_settings(recorded), fixed_settings(given));
  if (!difference.empty()) return difference;
  recorded = given;
  return "";
}

// Why a resume may not send the jobs to other clusters, or "": the step's jobs still out
// (a task not done with a job, or a submission of unknown outcome) are asked for and
// cancelled on the clusters they went to, and looked for by name on the options'
// clusters. A state from before the options were recorded has no clusters to compare.
std::string cluster_change(const RunSettings& recorded, const RunSettings& given, const TrainState& state) {
  if (find_setting(recorded, "slurm") == nullptr) return "";
  const auto clusters = [](const RunSettings& settings) {
    SlurmOptions o;
    for (const RunSetting& r : settings)
      if (r.key.starts_with(SBATCH_OPTION_PREFIX)) o.extra.push_back(r.value);
    return clusters_of_options(o);
  };
  const std::string before = clusters(recorded), now = clusters(given);
  if (same_clusters(before, now)) return "";
  std::vector<std::string> out;
  for (const TaskJob& task : state.jobs.tasks) {
    const std::string job = task.job == SUBMITTING ? "a submission of unknown outcome" : job_text(task.job);
    if (!task.done && !task.job.empty() && std::find(out.begin(), out.end(), job) == out.end()) out.push_back(job);
  }
  if (out.empty()) return "";
  std::string jobs = out[0];
  for (std::size_t i = 1; i < out.size(); ++i) jobs += ", " + out[i];
  const auto text = [](const std::string& c) { return c.empty() ? std::string("the default cluster") : "--clusters=" + c; };
  return "the sbatch options name " + text(now) + " where the run's name " + text(before) + ", while generation " +
         std::to_string(state.generation) + "'s " + train_step_name(state.step) + " step has jobs out (" + jobs +
         "): they are asked for and cancelled where they were submitted, so give the recorded cluster options "
         "until the step is done";
}

// Settings the loop learned after runs had begun: a state that does not record one was
// made with the value the loop used before, so it resumes with that value given.
void add_later_settings(RunSettings& recorded) {
  const std::pair<const char*, double> later[] = {{"bucket-l2", BUCKET_L2_BEFORE_RECORDED}};
  for (const auto& [name, value] : later) {
    if (find_setting(recorded, name) == nullptr) recorded.push_back({name, exact_text(value)});
  }
}

}  // namespace

RunSettings TrainSettings::recorded() const {
  RunSettings settings = {
      {"weights", weights},
      {"games", std::to_string(games)},
      {"nodes", std::to_string(nodes)},
      {"window", std::to_string(window)},
      {"seed", std::to_string(seed)},
      {"openings", openings_text(openings_path, openings)},
      {"random-plies", std::to_string(random_plies)},
      {"chess960-share", exact_text(chess960_share)},
      {"data-adjudication", adjudication_text(data_adjudication)},
      {"tune-from", tune_from_best ? "best" : "hand-set"},
      {"epochs", std::to_string(epochs)},
      {"lambda", exact_text(lambda)},
      {"lr", exact_text(rate)},
      {"batch", std::to_string(batch)},
      {"validation", exact_text(validation)},
      {"patience", std::to_string(patience)},
      {"bucket-l2", exact_text(bucket_l2)},
      {"gate", gate_sprt ? sprt_test_text(*gate_sprt) : std::string("games")},
      {"gate-games", std::to_string(gate_games)},
      {"gate-limit", limit_text(gate_limit)},
      {"gate-openings", gate_openings.empty() ? std::string("made by the loop")
                                              : openings_text(gate_openings_path, gate_openings)},
      {"gate-adjudication", adjudication_text(gate_adjudication)},
  };
  // Where the data step and the gate run. The partition, the time limit and the further
  // sbatch options are recorded for a resume to take, but may change (they change no
  // result); recorded only when given.
  settings.push_back({"slurm", cluster ? "yes" : "no"});
  if (cluster) {
    settings.push_back({"slurm-jobs", std::to_string(cluster->jobs)});
    settings.push_back({"slurm-cpus-per-task", std::to_string(cluster->slurm.cpus_per_task)});
    if (!cluster->slurm.partition.empty()) settings.push_back({"slurm-partition", cluster->slurm.partition});
    if (!cluster->slurm.time_limit.empty()) settings.push_back({"slurm-time", cluster->slurm.time_limit});
    for (std::size_t i = 0; i < cluster->slurm.extra.size(); ++i)
      settings.push_back({SBATCH_OPTION_PREFIX + std::to_string(i + 1), cluster->slurm.extra[i]});
  }
  // Recorded only with a teacher, so that the runs without one resume as before. Its
  // "id name" is the label run files' to check: the loop meets it only once it labels.
  if (teacher) {
    for (RunSetting& r : teacher_settings(teacher->setup, ""))
      if (r.key != "teacher-name") settings.push_back(std::move(r));
    settings.push_back({"teacher-limit", limit_text(teacher->limit)});
  }
  return settings;
}

std::optional<RunSettings> recorded_train_settings(const std::string& dir, std::string& error) {
  const std::string path = train_state_path(dir);
  if (!fs::exists(path)) return std::nullopt;
  std::optional<TrainState> state = read_train_state(path, error);
  if (!state) return std::nullopt;
  add_later_settings(state->settings);
  return std::move(state->settings);
}

std::string generation_label(int generation) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", generation);
  return generation == 0 ? std::string("start") : GENERATION_PREFIX + std::string(text);
}

std::string train_state_path(const std::string& dir) { return dir + "/train.state"; }

std::string generation_dir(const std::string& dir, int generation) {
  return dir + "/" + generation_label(generation);
}

std::string generation_data_dir(const std::string& dir, int generation) {
  return generation_dir(dir, generation) + "/" + DATA_FOLDER;
}

std::string generation_weights_path(const std::string& dir, int generation) {
  if (generation == 0) return dir + "/start.eval";
  return generation_dir(dir, generation) + "/" + generation_label(generation) + ".eval";
}

std::string local_data_path(const std::string& dir, int generation) {
  return generation_data_dir(dir, generation) + "/" + LOCAL_DATA_FILE;
}

std::string best_weights_path(const std::string& dir) { return dir + "/best.eval"; }

std::string generation_labelled_dir(const std::string& dir, int generation) {
  return generation_dir(dir, generation) + "/" + LABELLED_FOLDER;
}

std::string tuned_data_dir(const TrainSettings& s, int generation) {
  return s.teacher ? generation_labelled_dir(s.dir, generation) : generation_data_dir(s.dir, generation);
}

TrainResult run_training(const TrainSettings& s, const std::atomic<bool>& stop, const TrainCallbacks& cb) {
  TrainResult result;
  if (s.teacher && s.cluster) {
    result.error = "--teacher does not go with --slurm yet: the labelling runs only on the loop's own machine";
    return result;
  }
  std::error_code failed;
  fs::create_directories(s.dir, failed);
  if (failed) {
    result.error = s.dir + ": " + failed.message();
    return result;
  }
  // One loop per folder: the lock is held while the loop runs.
  FileLock lock;
  switch (lock_file(lock, s.dir + "/train.lock", result.error)) {
    case LockOutcome::Taken: break;
    case LockOutcome::Busy: result.error = s.dir + ": another training loop runs in this folder"; return result;
    case LockOutcome::Failed: return result;
  }
  const std::string state_path = train_state_path(s.dir);
  TrainState state;
  bool resumed = true;
  if (fs::exists(state_path)) {
    std::optional<TrainState> read = read_train_state(state_path, result.error);
    if (!read) return result;
    state = std::move(*read);
    add_later_settings(state.settings);
    const RunSettings before = state.settings;
    const std::string difference = take_settings(state.settings, s.recorded());
    if (!difference.empty()) {
      result.error = s.dir + ": " + difference;
      return result;
    }
    if (const std::string moved = cluster_change(before, state.settings, state); !moved.empty()) {
      result.error = s.dir + ": " + moved;
      return result;
    }
    if (state.settings != before && !write_train_state(state_path, state, result.error)) return result;
  } else if (!start_run(s, state, result.error)) {
    return result;
  } else {
    resumed = false;
  }
  if (!refresh_best(s.dir, state.best, result.error)) return result;
  if (state.generation > s.generations) {
    const int done = state.generation - 1;
    const std::string finished =
        done == 1 ? std::string("generation 1 is") : "generations 1 to " + std::to_string(done) + " are";
    note(cb, "nothing to run: " + finished + " done, and the command asks for no more than " +
                 std::to_string(s.generations));
    result.ok = true;
    return result;
  }
  if (resumed)
    note(cb, "resuming generation " + std::to_string(state.generation) + " at its " + train_step_name(state.step) +
                 " step");
  std::optional<ClusterFolder> cluster_folder;
  if (s.cluster && !(cluster_folder = prepare_cluster_folder(s.dir, result.error))) return result;
  TrainSettings settings = s;
  const StepOutcome openings = gate_openings(s, stop, settings.gate_openings, result.error);
  if (openings == StepOutcome::Failed) return result;
  result.stopped = openings == StepOutcome::Stopped;

  while (!result.stopped && state.generation <= s.generations) {
    if (stop.load()) {
      result.stopped = true;
      break;
    }
    const int generation = state.generation;
    GenerationRow& row = state.current();
    const std::string best = generation_weights_path(s.dir, state.best);
    const auto begin = Clock::now();
    ClusterPlace place;
    if (!cluster_place(s, state, cluster_folder, place, cb, result.error)) return result;
    const ClusterPlace* on_cluster = place.jobs ? &place : nullptr;
    StepOutcome outcome = StepOutcome::Done;
    switch (state.step) {
      case TrainStep::Data: {
        std::vector<DataFileRecord> files;
        outcome = generate_data(settings, generation, best, row, files, on_cluster, stop, cb, result.error);
        if (outcome == StepOutcome::Done) record_data_files(state, generation, std::move(files));
        break;
      }
      case TrainStep::Tune: {
        const std::string init = s.tune_from_best ? best : hand_set_path(s.dir);
        outcome = tune_step(settings, state, init, stop, cb, result.error);
        break;
      }
      case TrainStep::Gate:
        outcome = gate_generation(settings, generation, best, state.best, row, on_cluster, stop, cb, result.error);
        break;
      case TrainStep::Promote: break;
    }
    row.seconds += std::chrono::duration<double>(Clock::now() - begin).count();
    if (outcome == StepOutcome::Failed) return result;
    if (outcome == StepOutcome::Stopped) {
      result.stopped = true;
      if (!write_train_state(state_path, state, result.error)) return result;
      break;
    }
    const TrainStep finished = state.step;
    state.jobs = StepJobs{};
    std::string summary;
    if (finished == TrainStep::Promote) {
      summary = summary_line(row, state.best);
      if (!replace_file_text(generation_dir(s.dir, generation) + "/summary.txt", summary + "\n", result.error))
        return result;
      if (row.promoted) state.best = generation;
      state.generation = generation + 1;
      state.step = TrainStep::Data;
    } else {
      state.step = static_cast<TrainStep>(static_cast<int>(finished) + 1);
    }
    if (!write_train_state(state_path, state, result.error)) return result;
    if (finished == TrainStep::Promote) {
      if (!refresh_best(s.dir, state.best, result.error)) return result;
      note(cb, summary);
    }
    if (cb.step_done) cb.step_done(generation, finished);
  }
  result.ok = true;
  return result;
}

std::optional<std::string> training_status(const std::string& dir, std::string& error) {
  std::optional<TrainState> state = read_train_state(train_state_path(dir), error);
  if (!state) return std::nullopt;
  std::string out;
  char line[320];
  std::snprintf(line, sizeof line, "%-4s %7s %10s %5s %10s %10s %7s %-6s %13s %21s %-9s %8s\n", "gen", "games",
                "positions", "files", "start loss", "best loss", "epoch", "gate", "W-D-L", "Elo", "result", "time");
  out += line;
  for (const GenerationRow& r : state->rows) {
    const bool done = r.generation < state->generation;
    const int reached = done ? 4 : static_cast<int>(state->step);
    const auto shown = [&](TrainStep step) { return reached > static_cast<int>(step); };
    char wdl[48] = "-", elo[48] = "-", losses[2][24] = {"-", "-"}, epochs[24] = "-";
    if (shown(TrainStep::Tune)) {
      std::snprintf(losses[0], sizeof losses[0], "%.6f", r.start_loss);
      std::snprintf(losses[1], sizeof losses[1], "%.6f", r.best_loss);
      std::snprintf(epochs, sizeof epochs, "%d/%d", r.best_epoch, r.epochs);
    }
    if (shown(TrainStep::Gate)) {
      std::snprintf(wdl, sizeof wdl, "%llu-%llu-%llu", static_cast<unsigned long long>(r.wins),
                    static_cast<unsigned long long>(r.draws), static_cast<unsigned long long>(r.losses));
      std::snprintf(elo, sizeof elo, "%s", gate_elo_text(r).c_str());
    }
    const std::string result = done ? (r.promoted ? "promoted" : "kept")
                                    : std::string("at ") + train_step_name(state->step);
    std::snprintf(line, sizeof line, "%-4d %7s %10s %5s %10s %10s %7s %-6s %13s %21s %-9s %7.0fs\n", r.generation,
                  shown(TrainStep::Data) ? std::to_string(r.games).c_str() : "-",
                  shown(TrainStep::Data) ? std::to_string(r.positions).c_str() : "-",
                  shown(TrainStep::Data) ? std::to_string(r.files).c_str() : "-", losses[0], losses[1], epochs,
                  shown(TrainStep::Gate) ? r.verdict.c_str() : "-", wdl, elo, result.c_str(), r.seconds);
    out += line;
  }
  out += "best: " + generation_label(state->best) + " (" + best_weights_path(dir) + ")\n";
  if (!state->jobs.name.empty()) {
    std::string ids;
    std::size_t done = 0;
    for (const TaskJob& task : state->jobs.tasks) {
      done += task.done ? 1 : 0;
      if (!task.done && !task.job.empty() && ids.find(task.job) == std::string::npos) ids += " " + task.job;
    }
    out += "on the cluster: " + state->jobs.name + ", " + std::to_string(done) + " of " +
           std::to_string(state->jobs.tasks.size()) + " tasks done" + (ids.empty() ? "" : "; jobs" + ids) + "\n";
  }
  return out;
}

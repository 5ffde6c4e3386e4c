/*
 * Carries out the steps of one generation: it makes and counts the data, tunes new weights on it,
 * and plays them against the best ones. The steps are joined by paths built from the run's folder
 * and the generation number, so the weights file that tuning_settings names as output is the one
 * gate_generation loads. Results go into the caller's GenerationRow. A failure returns Failed with
 * `error` set, and a stop that leaves work undone returns Stopped, in which case the row is not
 * ready for use.
 */
#include "train/steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "engine/eval/eval.h"
#include "train/window.h"
#include "util/file.h"
#include "util/replace_file.h"

namespace {

namespace fs = std::filesystem;

// The callbacks are optional, and calling an empty std::function throws, so each is tested before
// its call, here and in the lambdas below.
void note(const TrainCallbacks& cb, const std::string& line) {
  if (cb.note) cb.note(line);
}

// The losses of the tuner's CSV: the starting weights' row, and the best row by the
// validation loss (the training loss when there is no validation share).
bool read_losses(const std::string& csv, GenerationRow& row, std::string& error) {
  InputFile in(csv);
  std::string line;
  bool any = false;
  // A file that can't be opened also passes through here: no line is read, `any` stays false and
  // the result is the "no losses" error.
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string epoch, training, validation;
    std::getline(fields, epoch, ',');
    std::getline(fields, training, ',');
    std::getline(fields, validation, ',');
    // A line without its first two columns, such as a blank one, is passed over.
    if (epoch.empty() || training.empty()) continue;
    const int e = std::atoi(epoch.c_str());
    // The choice is made line by line: the third column when it is filled, else the second.
    const double loss = std::atof((validation.empty() ? training : validation).c_str());
    if (!any) row.start_loss = loss;
    // The first row is taken whatever its loss, since best_loss may hold its default of -1, which
    // no later loss would beat. Ties keep the earlier epoch: losses 0.20, 0.15, 0.15 at epochs 0,
    // 1, 2 give a start of 0.20, a best of 0.15 at epoch 1, and 2 epochs.
    if (!any || loss < row.best_loss) {
      row.best_loss = loss;
      row.best_epoch = e;
    }
    row.epochs = e;
    any = true;
  }
  if (!any) error = csv + ": no losses";
  return any;
}

// The teacher's labels of every data file of the generation into its labelled folder,
// under the same names, each resumed from its run file (NAME.run beside it): a label run
// already finished only checks its file again. A file whose labels fail (the teacher
// could not score more than 2% of its records, or none was written) stops the step,
// also on every later start until its teacher scores: a resume asks about them again.
StepOutcome label_data(const TrainSettings& s, int generation, const std::vector<std::string>& names,
                       const std::atomic<bool>& stop, const TrainCallbacks& cb, std::string& error) {
  const std::string from = generation_data_dir(s.dir, generation), to = generation_labelled_dir(s.dir, generation);
  std::error_code failed;
  // A folder that already exists is no error, which a resumed step relies on. The error_code form
  // reports a failure without throwing.
  fs::create_directories(to, failed);
  if (failed) {
    error = to + ": " + failed.message();
    return StepOutcome::Failed;
  }
  // Every start goes through all the names from the first; files labelled earlier are passed to
  // run_label again with `resume` set. The caller must have made sure that s.teacher is set and
  // its command is not empty.
  for (const std::string& name : names) {
    LabelConfig config;
    config.in = from + "/" + name;
    config.out = to + "/" + name;
    config.teacher = s.teacher->setup;
    config.limit = s.teacher->limit;
    config.threads = std::max(1u, s.threads);
    config.resume = true;
    note(cb, "generation " + std::to_string(generation) + ": labelling " + config.in + " with " +
                 s.teacher->setup.command.front());
    const LabelResult r = run_label(config, stop, [&](const LabelProgress& p) {
      if (cb.label_progress) cb.label_progress(p);
    });
    if (!r.ok) {
      error = r.error;
      return StepOutcome::Failed;
    }
    // Leaves the remaining files for the next start. Done is returned only after the loop has gone
    // through every name.
    if (r.interrupted) return StepOutcome::Stopped;
    const LabelCounts& c = r.counts;
    note(cb, "generation " + std::to_string(generation) + ": " + std::to_string(c.written) + " of " +
                 std::to_string(c.records) + " records labelled by " + r.teacher_name + " (left out: " +
                 std::to_string(c.mates) + " mate, " + std::to_string(c.unscorable) + " unscorable, " +
                 std::to_string(c.unreadable) + " not a position)");
  }
  return StepOutcome::Done;
}

}  // namespace

bool count_data(const std::vector<std::string>& paths, GenerationRow& row, std::string& error) {
  // Starts from zero so that counting again after a resume does not add to the earlier numbers. On
  // a read error the row keeps the counts of the files before the bad one.
  row.games = row.positions = 0;
  row.files = 0;
  for (const std::string& path : paths) {
    std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
    if (!records) return false;
    const std::vector<GameSpan> games = split_games(*records);
    row.games += games.size();
    // Only records inside the spans are counted, so positions can be fewer than the records in the
    // files.
    row.positions += records_in(games);
    ++row.files;
  }
  return true;
}

bool sort_games_by_number(const std::string& path, std::string& error) {
  // The whole file is read into memory and, if needed, a second sorted copy is built before
  // anything is written.
  std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
  if (!records) return false;
  struct Game {
    uint32_t number;
    GameSpan span;
  };
  std::vector<Game> games;
  uint64_t whole = 0;
  for (const GameSpan& g : split_games(*records)) {
    // A game's number is taken from its first record.
    games.push_back({record_game((*records)[g.first]), g});
    whole += g.size;
  }
  const auto by_number = [](const Game& a, const Game& b) { return a.number < b.number; };
  // `whole` is below the record count when some records belong to no whole game. Only a file that
  // is in order and has no such records is left untouched.
  if (std::is_sorted(games.begin(), games.end(), by_number) && whole == records->size()) return true;
  // Stable, so games that share a number keep their order in the file.
  std::stable_sort(games.begin(), games.end(), by_number);
  std::vector<DataRecord> sorted;
  // With game 3 of 10 records, game 1 of 8 and a torn rest of 5, this reserves 18: game 1 goes
  // first, then game 3, and the 5 are not copied.
  sorted.reserve(whole);
  for (const Game& g : games)
    sorted.insert(sorted.end(), records->begin() + g.span.first, records->begin() + g.span.first + g.span.size);
  return replace_file(path, [&](std::FILE* f) { return append_records(f, sorted); }, error);
}

bool copy_file_atomically(const std::string& from, const std::string& to, std::string& error) {
  const std::string refusal = "can't copy '" + from + "' to '" + to + "': ";
  FileReader in;
  if (!in.open(from)) {
    error = refusal + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  std::string why;
  // The writer's false return tells replace_file that the copy failed; the reason comes back in
  // `why` and gets both paths put before it.
  const bool copied = replace_file(
      to,
      [&](std::FILE* out) {
        // Zero ends the loop as the end of the file, a negative count is a read error. A write of
        // fewer bytes than were read also fails the copy.
        for (long long got; (got = in.read(buffer.data(), buffer.size())) != 0;)
          if (got < 0 || std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got))
            return false;
        return true;
      },
      why);
  if (!copied) error = refusal + why;
  return copied;
}

// Plays the games, labels them when there is a teacher, then counts and describes the files to be
// tuned on. Each start goes through all of these in order; finished work is resumed, not skipped
// by a check here.
StepOutcome generate_data(const TrainSettings& s, int generation, const std::string& best, GenerationRow& row,
                          std::vector<DataFileRecord>& files, const ClusterPlace* place, const std::atomic<bool>& stop,
                          const TrainCallbacks& cb, std::string& error) {
  const std::string folder = generation_data_dir(s.dir, generation);
  std::error_code failed;
  fs::create_directories(folder, failed);
  if (failed) {
    error = folder + ": " + failed.message();
    return StepOutcome::Failed;
  }
  // With no games of its own to play, the step works on the files already in the folder.
  if (s.games > 0) {
    std::unique_ptr<const Weights> weights(load_weights_from(best));
    DatagenConfig config;
    config.out = local_data_path(s.dir, generation);
    config.games = s.games;
    config.nodes = s.nodes;
    config.threads = s.threads;
    // Seeds of their own for every generation; other machines adding files take others.
    config.seed = s.seed * 1000 + static_cast<uint64_t>(generation);
    // The config holds a plain pointer, so `weights` must live until the run below returns.
    config.weights = weights.get();
    config.openings = s.openings;
    config.random_plies = s.random_plies;
    config.chess960_share = s.chess960_share;
    config.adjudication = s.data_adjudication;
    config.resume = true;
    note(cb, "generation " + std::to_string(generation) + ": " + std::to_string(s.games) + " games with " + best +
                 (place ? " on the cluster" : ""));
    DatagenResult r = place ? run_cluster_datagen(config, best, folder, *place, stop)
                            : run_datagen(config, stop, [&](const DatagenProgress& p) {
                                if (cb.data_progress) cb.data_progress(p);
                              });
    if (!r.ok) {
      error = r.error;
      return StepOutcome::Failed;
    }
    // A stop that arrives after the last game does not count: with 1000 games asked, 400 skipped
    // and 600 played, the step goes on.
    if (r.interrupted && r.games_played + r.games_skipped < s.games) return StepOutcome::Stopped;
    // Only a local run writes config.out with its own threads. It must be sorted before the files
    // are labelled and hashed below, or the recorded hash would not fit the file.
    if (!place && !sort_games_by_number(config.out, error)) return StepOutcome::Failed;
  }
  // Lists the folder only after the games are played, so it takes in the new file and any that
  // others have put there.
  std::vector<std::string> names = data_files_in(folder);
  if (s.teacher && names.empty()) {
    error = "no data in " + folder;
    return StepOutcome::Failed;
  }
  if (s.teacher) {
    const StepOutcome labelled = label_data(s, generation, names, stop, cb, error);
    if (labelled != StepOutcome::Done) return labelled;
  }
  // The files the tuning will read: the labels with a teacher (also any put into the
  // labelled folder by hand, already labelled), else the data.
  const std::string tuned = tuned_data_dir(s, generation);
  if (s.teacher) names = data_files_in(tuned);
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(tuned + "/" + name);
  if (!count_data(paths, row, error)) return StepOutcome::Failed;
  // Files may be present and still hold no whole game, so the test is on positions and not on the
  // number of names.
  if (row.positions == 0) {
    error = "no data in " + tuned;
    return StepOutcome::Failed;
  }
  // The caller's list may have entries from before; they are dropped so that they do not mix with
  // the files described now.
  files.clear();
  return describe_data_files(tuned, names, generation, files, error) ? StepOutcome::Done : StepOutcome::Failed;
}

TuneSettings tuning_settings(const TrainSettings& s, const TrainState& state, int generation, const std::string& init,
                             std::vector<std::string> data) {
  TuneSettings t;
  t.data = std::move(data);
  t.out = generation_weights_path(s.dir, generation);
  t.init = init;
  t.epochs = s.epochs;
  t.lambda = s.lambda;
  // The thread count is raised to at least 1 before it is turned into an int.
  t.threads = static_cast<int>(std::max(1u, s.threads));
  t.validation = s.validation;
  t.batch = s.batch;
  t.adam.rate = static_cast<float>(s.rate);
  t.adam.correction_l2 = static_cast<float>(s.bucket_l2);
  // With run seed 7, generation 3 shuffles with seed 10. The line below splits with 7 when the
  // state splits by run, and with 10 otherwise.
  t.seed = s.seed + static_cast<uint64_t>(generation);
  t.split_seed = state.split_by_run ? s.seed : t.seed;
  t.patience = s.patience;
  // A teacher's centipawns are its own: its scores get a K of their own in the target.
  t.fit_score_k = s.teacher.has_value();
  t.resume = true;
  return t;
}

StepOutcome tune_generation(const TuneSettings& t, int generation, GenerationRow& row, const std::atomic<bool>& stop,
                            const TrainCallbacks& cb, std::string& error) {
  note(cb, "generation " + std::to_string(generation) + ": tuning from " + t.init + " on " +
               std::to_string(t.data.size()) + " data files");

  // The callbacks refer to `cb` and are used only during run_tuning, so the references stay valid.
  TuneCallbacks callbacks;
  callbacks.note = [&](const std::string& line) { note(cb, "tune: " + line); };
  callbacks.epoch = [&](const EpochRow& r, bool) {
    if (cb.epoch) cb.epoch(r);
  };
  callbacks.progress = [&](const char* stage, uint64_t done, uint64_t total) {
    if (cb.tune_progress) cb.tune_progress(stage, done, total);
  };
  const TuneResult result = run_tuning(t, callbacks, &stop);
  if (!result.ok) {
    error = result.error;
    return StepOutcome::Failed;
  }
  // Returns before the losses are read, so an interrupted tuning leaves the row as it was.
  if (result.interrupted) return StepOutcome::Stopped;
  // The losses come from the CSV that goes with the output file, not from the result. A tuning
  // that ended well but left no losses there is a failure.
  return read_losses(loss_csv_path(t.out), row, error) ? StepOutcome::Done : StepOutcome::Failed;
}

StepOutcome gate_generation(const TrainSettings& s, int generation, const std::string& best, int best_generation,
                            GenerationRow& row, const ClusterPlace* place, const std::atomic<bool>& stop,
                            const TrainCallbacks& cb, std::string& error) {
  // Both sets of weights are owned here and only pointed to by the config, so they must outlive
  // the match.
  std::unique_ptr<const Weights> fresh(load_weights_from(generation_weights_path(s.dir, generation)));
  std::unique_ptr<const Weights> old(load_weights_from(best));
  MatchConfig config;
  // The new weights are side a and the best ones side b. The wins and the Elo copied into the row
  // depend on this order.
  config.a.name = generation_label(generation);
  config.a.weights = fresh.get();
  config.b.name = generation_label(best_generation);
  config.b.weights = old.get();
  config.limit = s.gate_limit;
  config.adjudication = s.gate_adjudication;
  config.games = s.gate_games;
  config.concurrency = std::max(1u, s.threads);
  // Run seed 7 at generation 3 gives 7003. Seeds of different runs don't meet as long as the
  // generation stays below 1000.
  config.seed = s.seed * 1000 + static_cast<uint64_t>(generation);
  config.openings = s.gate_openings;
  config.sprt = s.gate_sprt;
  config.event = "Orvane gate " + config.a.name;
  // The paths depend only on the folder and the generation, so a later start finds the same game
  // file and pair log.
  config.pgn_path = generation_dir(s.dir, generation) + "/gate.pgn";
  config.pair_log = config.pgn_path + ".pairs";
  config.resume = true;
  note(cb, "generation " + std::to_string(generation) + ": gate " + config.a.name + " against " + config.b.name +
               (place ? " on the cluster" : ""));
  const auto progress = [&](const MatchProgress& p) {
    if (cb.gate_progress) cb.gate_progress(p);
  };
  MatchResult r = place ? run_cluster_match(config, generation_weights_path(s.dir, generation), best, *place, stop,
                                            progress)
                        : run_match(config, stop, progress);
  if (!r.ok) {
    error = r.error;
    return StepOutcome::Failed;
  }
  const MatchProgress& p = r.tally;
  // Continue means that the test is still undecided; without an SPRT there is never a verdict.
  const bool has_verdict = p.sprt && p.sprt->verdict != SprtVerdict::Continue;
  // An interrupted match still counts as finished once it has a verdict or all its pairs: with 500
  // pairs in total, 500 played are judged, while 499 without a verdict return Stopped and leave
  // the row's results alone.
  if (r.interrupted && !has_verdict && pair_count(p.counts) < p.pairs_total) return StepOutcome::Stopped;
  const MatchSummary summary = summarize(p.counts);
  row.wins = p.counts.wins;
  row.draws = p.counts.draws;
  row.losses = p.counts.losses;
  row.elo = summary.elo;
  row.elo_error = summary.elo_error;
  if (s.gate_sprt) {
    // Continue has been ruled out by has_verdict, so whatever is not H1 here is H0.
    row.verdict = !has_verdict ? "none" : p.sprt->verdict == SprtVerdict::AcceptH1 ? "H1" : "H0";
  } else {
    row.verdict = "games";
  }
  // Reads row.verdict, so it must come after the verdict is set.
  row.promoted = gate_promotes(s.gate_sprt.has_value(), row.verdict, summary);
  return StepOutcome::Done;
}

bool gate_promotes(bool has_sprt, const std::string& verdict, const MatchSummary& summary) {
  // Exactly half, a score of 0.5, keeps the best weights.
  if (!has_sprt) return summary.score > 0.5;
  // An interval from 3 to 21 Elo promotes; one from -2 to 26 does not, although its middle is 12.
  // A match without pairs has shown nothing and never promotes.
  if (verdict == "none") return summary.pairs > 0 && summary.elo_low > 0;
  return verdict == "H1";
}

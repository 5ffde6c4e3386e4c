// train: the training loop (data, tuning, gate match, promotion), generation after
// generation in one folder; train --status: the table of its generations.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "match_text.h"
#include "play/openings.h"
#include "progress.h"
#include "teacher_flags.h"
#include "train/train.h"
#include "weights_path.h"

namespace {

// Turns a command line into the settings of a training loop, runs the loop and prints the table of
// its generations. The words are parsed once as typed. If the folder already holds a run,
// recorded_words turns the recorded values of the flags left out into more words, and a fresh
// TrainLine parses both together. The checks that need the whole set of words, for the cluster and
// the teacher, come after that second parse, as do the default weights and the reading of the
// opening files. run_training then does the work and reports through callbacks that share one
// progress line.
constexpr const char* USAGE =
    "train --dir DIR [--generations N] [--games G] [--threads T] [--nodes N] [--window W] [--weights FILE] "
    "[--seed S] [--openings FILE] [--random-plies N] [--chess960-share F] [--tune-from-best] [--epochs N] "
    "[--lambda L] [--lr R] [--batch B] [--validation F] [--patience P] [--bucket-l2 C] "
    "[--gate elo0=E0,elo1=E1,alpha=A,beta=B[,model=normalized] | --gate GAMES] [--gate-games N] [--gate-nodes N | --gate-tc BASE+INC] "
    "[--gate-openings FILE] [--teacher 'PROGRAM [ARGS]' (--teacher-nodes N | --teacher-depth N) "
    "[--teacher-option NAME=VALUE...] [--teacher-timeout SECONDS]] [--slurm [--jobs N] [--partition P] [--time LIMIT] [--cpus-per-task C] "
    "[--sbatch-option=OPTION]...]  |  train --dir DIR --status";

// The flags that only --slurm takes.
constexpr const char* CLUSTER_FLAGS[] = {"--jobs", "--partition", "--time", "--cpus-per-task", "--sbatch-option"};
// The flags that only --teacher takes.
constexpr const char* TEACHER_FLAGS[] = {"--teacher-option", "--teacher-timeout", "--teacher-nodes", "--teacher-depth"};
constexpr int MAX_JOBS = 999;
constexpr unsigned MAX_CPUS_PER_TASK = 4096;

// Holds when --gate is left out. The help text in gate_flag repeats these four numbers by hand, so
// a change here needs the same change there.
const SprtTest DEFAULT_GATE{0, 10, 0.05, 0.05};

// The command's flags, read into the loop's settings.
struct TrainLine {
  // The flags are bound to the fields below and some callbacks capture this, so a TrainLine has to
  // stay at the address where it was built: do not copy or move one.
  CommandLine line{"train", USAGE};
  TrainSettings s;
  bool status = false;
  bool gate_is_count = false;  // --gate GAMES: a gate of a number of games, without a test
  bool slurm = false;
  ClusterOptions cluster;
  TeacherFlags teacher;
  // Zero stands for a limit not given; read_teacher picks the kind of limit by testing
  // teacher_nodes.
  uint64_t teacher_nodes = 0, teacher_depth = 0;

  // Registers the flags; the fields take their values later, when read() parses the words. The
  // default gate is stored first, so that a line without --gate keeps it and --gate can replace or
  // remove it.
  TrainLine() {
    CLI::App& app = line.app;
    s.gate_sprt = DEFAULT_GATE;
    text_flag(app, "--dir", s.dir, "DIR", "the loop's folder: its files and its state")->required();
    switch_flag(app, "--status", status, "only print the table of the folder's generations");
    whole_flag(app, "--generations", s.generations, 1, 100000, "stop once this many generations are done");
    games_flag(app, "--games", s.games, 0,
               "the loop's own games a generation; 0: only the files put in its data folder");
    threads_flag(app, s.threads, "games at once and tuning workers");
    nodes_flag(app, "--nodes", s.nodes, "node budget of every move of the data games");
    whole_flag(app, "--window", s.window, 1, 1000, "generations whose data the tuning reads");
    weights_flag(app, s.weights, "the first generation's best, copied into the folder as start.eval");
    seed_flag(app, s.seed, "seed of the run: generation N's data takes S x 1000 + N");
    openings_flag(app, "--openings", s.openings_path,
                  "start the data games, and the gate's unless --gate-openings, from this opening set");
    random_plies_flag(app, s.random_plies);
    chess960_share_flag(app, s.chess960_share);
    switch_flag(app, "--tune-from-best", s.tune_from_best,
                "start the tuning from the best weights, not the hand-set file");
    add_tuning_flags(app, {s.epochs, s.lambda, s.rate, s.batch, s.validation, s.patience, s.bucket_l2});
    gate_flag(app);
    games_flag(app, "--gate-games", s.gate_games, 1, "with a test, the most gate games");
    nodes_flag(app, "--gate-nodes", s.gate_limit.nodes, "the gate's node budget a move");
    time_control_flag(app, "--gate-tc", s.gate_limit, "the gate at a clock instead: BASE seconds, INC a move");
    openings_flag(app, "--gate-openings", s.gate_openings_path,
                  "the gate's openings (default --openings, else balanced ones the loop makes once)");
    // The returned option is dropped, since a teacher is optional here and --teacher is not marked
    // required.
    add_teacher_flags(app, teacher, "an outside UCI engine that labels each generation's data before the tuning");
    nodes_flag(app, "--teacher-nodes", teacher_nodes, "with --teacher, its node budget for each record", "");
    whole_flag<uint64_t>(app, "--teacher-depth", teacher_depth, 1, 250, "with --teacher, its depth for each record instead",
                         "");
    cluster_flags(app);
  }

  // The cluster: --slurm and what its submissions ask sbatch for.
  void cluster_flags(CLI::App& app) {
    switch_flag(app, "--slurm", slurm,
                "run the data step and the gate as job arrays on a Slurm cluster; the folder must be shared");
    whole_flag(app, "--jobs", cluster.jobs, 1, MAX_JOBS, "with --slurm, the tasks each step is split into");
    text_flag(app, "--partition", cluster.slurm.partition, "P", "with --slurm, the partition (sbatch --partition)");
    text_flag(app, "--time", cluster.slurm.time_limit, "LIMIT",
              "with --slurm, each task's time limit, as sbatch --time reads it");
    whole_flag(app, "--cpus-per-task", cluster.slurm.cpus_per_task, 1u, MAX_CPUS_PER_TASK,
               "with --slurm, the CPUs of each task, and its games at once", "--threads");
    // Its values are sbatch's options, so they begin with dashes: given as
    // --sbatch-option=VALUE, each is passed on exactly as written.
    app.add_option(
           "--sbatch-option",
           [this](const CLI::results_t& results) {
             // The values are appended in the order given. That order matters on a resume, where
             // recorded_words adds them back one by one under numbered keys.
             for (const std::string& value : results) {
               if (value.empty()) throw CLI::ValidationError("--sbatch-option", "needs a value, not an empty word");
               if (value.find('\n') != std::string::npos)
                 throw CLI::ValidationError("--sbatch-option", "holds a line feed, which no sbatch option does");
               cluster.slurm.extra.push_back(value);
             }
             return true;
           },
           "with --slurm, one more sbatch option, passed on as written (--sbatch-option=--qos=low); "
           "may be given more than once")
        ->type_name("OPTION")
        ->expected(1, CLI::detail::expected_max_vector_size)  // given once for each option
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }

  // The cluster's flags need --slurm, given or taken from the state: checked once the
  // words are whole.
  std::optional<int> check_cluster_flags() {
    // Kept out of read(), because the first parse may lack a --slurm that the state supplies. With
    // --jobs 8 alone, a folder recorded with slurm "yes" passes, as --slurm has been added by now;
    // a new folder is refused here.
    for (const char* flag : CLUSTER_FLAGS)
      if (!slurm && line.given(flag)) return line.refuse(std::string(flag) + " is an option of --slurm");
    return std::nullopt;
  }

  // The teacher: its command, options and exactly one limit. Read once the words are
  // whole, since a resume takes the teacher's flags that it leaves out from the state.
  std::optional<int> read_teacher() {
    // Without a teacher, s.teacher stays empty, and a flag that would have no effect is refused
    // rather than ignored.
    if (!line.given("--teacher")) {
      for (const char* flag : TEACHER_FLAGS)
        if (line.given(flag)) return line.refuse(std::string(flag) + " is an option of --teacher");
      return std::nullopt;
    }
    if (slurm) return line.refuse("--teacher does not go with --slurm yet: the labelling runs only on this machine");
    // Refuses none as well as both, so the choice of limit below is unambiguous.
    if (line.given_count({"--teacher-nodes", "--teacher-depth"}) != 1)
      return line.refuse("with --teacher, give exactly one of --teacher-nodes and --teacher-depth");
    std::string error;
    // Each option is split at its first equals sign, so a value may hold more of them: A=b=c sets
    // A to b=c. An option without a name is an error.
    std::optional<UciEngineSetup> setup = teacher_spec(teacher, error);
    if (!setup) return line.refuse(error);
    if (setup->command.empty()) return line.refuse("--teacher: names no program");
    // A teacher_nodes other than 0 selects the node limit: --teacher-nodes 5000 gives {Nodes,
    // 5000}. With --teacher-depth 12 it is still 0, which gives {Depth, 12}.
    const UciLimit limit =
        teacher_nodes ? UciLimit{UciLimitKind::Nodes, teacher_nodes} : UciLimit{UciLimitKind::Depth, teacher_depth};
    s.teacher = TrainSettings::Teacher{std::move(*setup), limit};
    return std::nullopt;
  }

  // One flag with two forms. A plain number switches the test off and fixes the number of games;
  // otherwise the text must read as a test, which replaces the default one.
  void gate_flag(CLI::App& app) {
    CLI::Option* option = app.add_option(
        "--gate",
        [this](const CLI::results_t& results) {
          const std::string text = command_line_detail::checked_value("--gate", results);
          SprtTest test;
          // The number is tried first: 400 is a count of games, while a text such as
          // elo0=0,elo1=5,alpha=0.05,beta=0.05 is no decimal number and goes on to read_sprt.
          if (auto games = parse_decimal<uint32_t>(text)) {
            if (*games == 0 || *games > MAX_GAMES)
              refuse_value("--gate", text, "a number of games from 1 to " + std::to_string(MAX_GAMES));
            // An empty gate_sprt means a gate without a test. gate_games then holds the exact
            // count instead of the most games, which is why read() refuses --gate-games beside it.
            s.gate_sprt.reset();
            s.gate_games = *games;
            gate_is_count = true;
          } else if (read_sprt(text, test)) {
            s.gate_sprt = test;
          } else {
            refuse_value(
                "--gate", text,
                std::string(SPRT_FORM) + " (elo0 below elo1, alpha and beta above 0, their sum below 1) or GAMES");
          }
          return true;
        },
        "the gate's test, or GAMES for that many games without a test (the better score wins) "
        "(default elo0=0,elo1=10,alpha=0.05,beta=0.05)");
    option->type_name(std::string(SPRT_FORM) + "|GAMES");
  }

  // Reads the words; nullopt to go on, or the exit status.
  std::optional<int> read(Args words) {
    // May run twice for one command, on two objects: over the typed words, then over those words
    // with the recorded ones added. A check belongs here only if it holds for the typed words
    // alone; one that the state could still satisfy goes into check_cluster_flags or read_teacher.
    if (auto status = line.read(words)) return status;
    // --dir is required, so a proper status command has exactly two flags, --dir and --status.
    if (status && line.given_flags().size() != 2) return line.refuse("--status takes no flag but --dir");
    if (gate_is_count && line.given("--gate-games"))
      return line.refuse("--gate GAMES and --gate-games exclude each other");
    if (line.given("--gate-nodes") && line.given("--gate-tc"))
      return line.refuse("--gate-nodes and --gate-tc exclude each other");
    if (slurm) {
      // Without a value of its own, a task gets as many CPUs as --threads names: --threads 16 asks
      // for 16. On a resume the recorded number comes back as a given --cpus-per-task, so it wins
      // over a changed --threads.
      if (!line.given("--cpus-per-task")) cluster.slurm.cpus_per_task = s.threads;
      cluster.program = this_program();
      s.cluster = cluster;
    }
    // This default depends on whether an opening set is used, so it can be chosen only after all
    // the words are read.
    if (!line.given("--random-plies")) s.random_plies = random_plies_default(!s.openings_path.empty());
    // The gate falls back to the data games' openings. If those are unset too, the path stays
    // empty and read_openings_flag loads nothing.
    if (!line.given("--gate-openings")) s.gate_openings_path = s.openings_path;
    return std::nullopt;
  }
};

// The path of an opening set as the state file records it: "PATH (N positions)".
std::optional<std::string> recorded_path(const std::string& text) {
  // The search runs from the end, so a path may itself hold " (": "a (b).epd (500 positions)"
  // gives "a (b).epd". A text without the suffix, or with no path before it, gives nullopt, and
  // the caller then adds no flag.
  const std::size_t open = text.rfind(" (");
  if (open == std::string::npos || open == 0 || text.back() != ')') return std::nullopt;
  return text.substr(0, open);
}

// The words that give the recorded value of every setting the command leaves out, so
// that a resume needs only the flags that it changes: a folder started under other
// defaults resumes with the short command. A setting given is compared by the loop.
std::vector<std::string> recorded_words(const RunSettings& recorded, const TrainLine& command) {
  // given() refers here to the first parse, the words the user typed. A typed flag suppresses its
  // recorded value, so the joined words do not hold both.
  const CommandLine& line = command.line;
  std::vector<std::string> words;
  // A key that the state lacks gives nullopt; no word is added for it and the flag's own default
  // stands.
  auto recorded_value = [&](const char* key) -> std::optional<std::string> {
    const RunSetting* setting = find_setting(recorded, key);
    return setting ? std::optional(setting->value) : std::nullopt;
  };
  // For flags whose value may stand as a word of its own. A value that begins with dashes needs
  // the joined form used for --sbatch-option below.
  auto add = [&](const char* flag, const std::string& value) {
    words.push_back(flag);
    words.push_back(value);
  };
  // Settings whose recorded text is the flag's value.
  const std::pair<const char*, const char*> plain[] = {
      {"weights", "--weights"},
      {"games", "--games"},
      {"nodes", "--nodes"},
      {"window", "--window"},
      {"seed", "--seed"},
      {"random-plies", "--random-plies"},
      {"chess960-share", "--chess960-share"},
      {"epochs", "--epochs"},
      {"lambda", "--lambda"},
      {"lr", "--lr"},
      {"batch", "--batch"},
      {"validation", "--validation"},
      {"patience", "--patience"},
      {"bucket-l2", "--bucket-l2"},
  };
  for (const auto& [key, flag] : plain) {
    if (line.given(flag)) continue;
    if (auto value = recorded_value(key)) add(flag, *value);
  }
  for (const auto& [key, flag] : {std::pair{"openings", "--openings"}, std::pair{"gate-openings", "--gate-openings"}}) {
    if (line.given(flag)) continue;
    if (auto value = recorded_value(key))
      if (auto path = recorded_path(*value)) add(flag, *path);
  }
  // A switch has no value, so the flag alone is added. A missing key compares unequal to "best"
  // and adds nothing.
  if (!line.given("--tune-from-best") && recorded_value("tune-from") == "best") words.push_back("--tune-from-best");
  // The gate: a test with its most games, or a number of games alone.
  const std::optional<std::string> gate = recorded_value("gate"), gate_games = recorded_value("gate-games");
  // The recorded gate is either the word "games", with the count under gate-games, or the text of
  // a test, with its most games under gate-games.
  if (gate && gate_games) {
    if (*gate == "games") {
      // A recorded count of 400 returns as --gate 400. It is left out if either flag was typed,
      // since read() refuses a count together with --gate-games.
      if (!line.given("--gate") && !line.given("--gate-games")) add("--gate", *gate_games);
    } else {
      if (!line.given("--gate")) add("--gate", *gate);
      // If the user typed a count, as in --gate 400, the recorded most games must stay out, or the
      // second parse would refuse the pair.
      if (!line.given("--gate-games") && !command.gate_is_count) add("--gate-games", *gate_games);
    }
  }
  // The teacher: its command, its options in their order and its limit.
  if (!line.given("--teacher")) {
    // Reached only when --teacher was not typed. A newly named engine thus inherits neither the
    // options nor the limit of the recorded one, and needs its own limit.
    if (auto teacher = recorded_value("teacher")) {
      add("--teacher", *teacher);
      const std::string options = recorded_value("teacher-options").value_or("none");
      // Splits the list at "; ". For "Hash=64; Threads=2" the first pass adds Hash=64 and moves to
      // 9; the second finds no separator, ends at the size, 18, and adds Threads=2; then at is 20
      // and the loop stops. One typed --teacher-option replaces the whole recorded list.
      for (std::size_t at = 0; !line.given("--teacher-option") && options != "none" && at < options.size();) {
        const std::size_t end = std::min(options.find("; ", at), options.size());
        add("--teacher-option", options.substr(at, end - at));
        at = end + 2;
      }
      const std::optional<std::string> limit = recorded_value("teacher-limit");
      // The recorded limit is taken only if neither kind was typed, since read_teacher refuses
      // two. The prefix "nodes " or "depth " names the flag and the rest is its value: "nodes
      // 5000" gives --teacher-nodes 5000.
      if (limit && line.given_count({"--teacher-nodes", "--teacher-depth"}) == 0) {
        if (limit->starts_with("nodes ")) add("--teacher-nodes", limit->substr(6));
        if (limit->starts_with("depth ")) add("--teacher-depth", limit->substr(6));
      }
    }
  }
  // The cluster: --slurm with its options, each sbatch option in its order.
  if (recorded_value("slurm") == "yes") {
    // A typed --slurm adds no second one, but the recorded cluster options below are still taken.
    if (!line.given("--slurm")) words.push_back("--slurm");
    const std::pair<const char*, const char*> cluster[] = {{"slurm-jobs", "--jobs"},
                                                           {"slurm-cpus-per-task", "--cpus-per-task"},
                                                           {"slurm-partition", "--partition"},
                                                           {"slurm-time", "--time"}};
    for (const auto& [key, flag] : cluster) {
      if (line.given(flag)) continue;
      if (auto value = recorded_value(key)) add(flag, *value);
    }
    // The options are recorded under sbatch-option-1, sbatch-option-2 and so on, and the first
    // missing number ends the list. If the user typed one, the loop does not start and the typed
    // ones replace the recorded list.
    for (int i = 1; !line.given("--sbatch-option"); ++i) {
      const std::optional<std::string> option = recorded_value(("sbatch-option-" + std::to_string(i)).c_str());
      if (!option) break;
      // Joined into one word, because the value itself begins with dashes and would be read as a
      // flag if it stood alone: --qos=low becomes --sbatch-option=--qos=low.
      words.push_back("--sbatch-option=" + *option);
    }
  }
  // The two flags exclude each other, so either one typed keeps the recorded limit out. "tc
  // 10+0.1" gives --gate-tc 10+0.1.
  if (!line.given("--gate-nodes") && !line.given("--gate-tc")) {
    if (auto limit = recorded_value("gate-limit")) {
      if (limit->starts_with("nodes ")) add("--gate-nodes", limit->substr(6));
      if (limit->starts_with("tc ")) add("--gate-tc", limit->substr(3));
    }
  }
  return words;
}

// An empty path counts as success and leaves lines untouched. On a failure the message is already
// printed, so the caller just returns its exit status.
bool read_openings_flag(const std::string& path, std::vector<std::string>& lines) {
  if (path.empty()) return true;
  std::string error;
  auto read = read_openings(path, error);
  if (!read) {
    std::fprintf(stderr, "train: %s\n", error.c_str());
    return false;
  }
  lines = std::move(*read);
  return true;
}

std::string data_line(const DatagenProgress& p) {
  char text[160];
  // Before any time has passed the rate is shown as 0 instead of dividing by zero; 12000 positions
  // in 8 seconds show as 1500 pos/s.
  const double rate = p.seconds > 0 ? static_cast<double>(p.positions) / p.seconds : 0.0;
  std::snprintf(text, sizeof text, "data: games %u/%u  positions %llu  %.0f pos/s", p.games_done, p.games_total,
                static_cast<unsigned long long>(p.positions), rate);
  return text;
}

}  // namespace

int cmd_train(Args args) {
  // On the heap, so that a second parse can start from a fresh object at a stable address, without
  // moving one whose flags are bound to its fields.
  auto command = std::make_unique<TrainLine>();
  if (auto status = command->read(args)) return *status;
  // Answered before the recorded settings are looked up: the table needs just the folder, and no
  // weights or openings are loaded for it.
  if (command->status) {
    std::string error;
    auto table = training_status(command->s.dir, error);
    if (!table) {
      std::fprintf(stderr, "train: %s\n", error.c_str());
      return 1;
    }
    std::fputs(table->c_str(), stdout);
    return 0;
  }
  // A folder that holds a run resumes with the recorded value of every setting left out;
  // one that does not read is refused by the loop itself.
  std::string unread;
  if (std::optional<RunSettings> recorded = recorded_train_settings(command->s.dir, unread)) {
    std::vector<std::string> words(args.begin(), args.end());
    const std::vector<std::string> taken = recorded_words(*recorded, *command);
    // With nothing to add, as when every recorded setting was typed, the first parse stands.
    if (!taken.empty()) {
      words.insert(words.end(), taken.begin(), taken.end());
      // A new object, so that nothing the first parse stored, such as a list of options, is kept
      // and doubled. taken was built before this and does not refer to the old object.
      command = std::make_unique<TrainLine>();
      // The second parse may refuse a word that the user did not type; the context tells where
      // such a word came from.
      command->line.set_context("with the values " + train_state_path(command->s.dir) + " records");
      if (auto status = command->read(words)) return *status;
    }
  }
  if (auto status = command->check_cluster_flags()) return *status;
  if (auto status = command->read_teacher()) return *status;
  TrainSettings& settings = command->s;
  // Looked up only now, when neither the user nor the state has named a file.
  if (!command->line.given("--weights")) settings.weights = default_weights("train");
  // Both paths may name the same file, when the gate falls back to the data games' openings; it is
  // then read into each list separately. A failure of the first stops before the second is tried.
  if (!read_openings_flag(settings.openings_path, settings.openings) ||
      !read_openings_flag(settings.gate_openings_path, settings.gate_openings))
    return 1;

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine shown;
  // Notes and epochs get lines of their own; the step's progress is redrawn below them.
  const auto note = [&](const std::string& text) {
    shown.end();
    std::fprintf(stderr, "train: %s\n", text.c_str());
  };
  // The callbacks refer to locals of this function, which is sound because run_training is called,
  // and returns, while they still exist.
  TrainCallbacks cb;
  cb.note = note;
  cb.data_progress = [&](const DatagenProgress& p) { shown.show(data_line(p)); };
  cb.label_progress = [&](const LabelProgress& p) {
    char text[160];
    const double rate = p.seconds > 0 ? static_cast<double>(p.counts.records) / p.seconds : 0.0;
    std::snprintf(text, sizeof text, "label: records %llu/%llu  games %llu  %.0f pos/s",
                  static_cast<unsigned long long>(p.counts.records), static_cast<unsigned long long>(p.records_total),
                  static_cast<unsigned long long>(p.counts.games), rate);
    shown.show(text);
  };
  cb.tune_progress = [&](const char* stage, uint64_t done, uint64_t total) {
    char text[120];
    std::snprintf(text, sizeof text, "tune: %s, %llu of %llu positions", stage, static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    shown.show(text);
  };
  cb.epoch = [&](const EpochRow& row) {
    char text[120];
    std::snprintf(text, sizeof text, "tune: epoch %d  training %.6f  validation %.6f  %.1f s", row.epoch, row.training,
                  row.validation, row.seconds);
    shown.clear();  // the epoch's line replaces its progress
    note(text);
  };
  cb.gate_progress = [&](const MatchProgress& p) { shown.show("gate: " + match_progress_text(p)); };
  TrainResult r = run_training(settings, stop, cb);
  shown.end();
  if (!r.ok) {
    std::fprintf(stderr, "train: %s\n", r.error.c_str());
    return 1;
  }
  std::string error;
  // Printed after a stopped run as well as a finished one. A table that cannot be read is left out
  // here without changing the exit status.
  if (auto table = training_status(settings.dir, error)) std::fputs(table->c_str(), stdout);
  if (r.stopped) {
    // The table goes to stdout, which may be buffered, and the message to stderr; the flush keeps
    // the table ahead of the message when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "train: stopped by %s; the same command continues where it stopped\n", stop_signal_name());
    return stopped_status();
  }
  return 0;
}

/*
 * Turns a command's words into checked values, or into a printed refusal and an exit status. Flags
 * are declared first: the declaring functions give CLI11 a reference to the caller's variable,
 * which therefore has to live until `read` is done. `read` makes its own passes over the words in
 * their order and then lets CLI11 parse them, which runs the callbacks. A callback refuses a value
 * by throwing CLI::ValidationError; `read` catches it and prints it through `refuse`. The `given`
 * queries look at what CLI11 parsed, so they tell something only after `read`.
 */
#include "command_line.h"

#include <cstdio>
#include <map>

#include "play/datagen.h"

namespace {

// The help's first line is the command's one-line usage; the flags follow.
class UsageFormatter : public CLI::Formatter {
 public:
  explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {
    column_width(32);
    label("Positionals", "Arguments");
  }
  // Replaces the usage that CLI11 would build from the app, so both arguments are ignored and the
  // declared flags have no effect on this line.
  std::string make_usage(const CLI::App*, std::string) const override { return "usage: orvane-dev " + usage_ + "\n"; }

 private:
  std::string usage_;
};

// A word that the reader would take for a flag had it not come where a value is due:
// "--resume", "-h". A negative number and "-" (the FEN's empty field) are values.
bool looks_like_flag(const std::string& word) {
  // So "-5", "-.5" and a lone "-" pass as values, while "-h", "--resume" and also "-inf" count as
  // flags.
  return word.size() >= 2 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9') && word[1] != '.';
}

// The flag a word names: "--games" of "--games" and of "--games=5".
std::string flag_of(const std::string& word) { return word.substr(0, word.find('=')); }

}  // namespace

namespace command_line_detail {

// Leaves out whatever is empty: the range "from 1 to 256" with the default "4" gives "text (from 1
// to 256; default 4)", and with neither the text stands alone, without brackets.
std::string described(const std::string& what, const std::string& range, const std::string& shown_default) {
  std::string inside = range;
  if (!shown_default.empty()) inside += (inside.empty() ? "" : "; ") + std::string("default ") + shown_default;
  return inside.empty() ? what : what + " (" + inside + ")";
}

// `front` relies on the caller being the callback of a one-value flag, which CLI11 runs with that
// value in the results.
std::string checked_value(const std::string& flag, const CLI::results_t& results) {
  const std::string& text = results.front();
  if (looks_like_flag(text))
    throw CLI::ValidationError(flag, "needs a value, but the next word is the flag '" + text + "'");
  return text;
}

}  // namespace command_line_detail

using namespace command_line_detail;

CommandLine::CommandLine(const std::string& name, const std::string& usage) : app("", name), name_(name) {
  app.formatter(std::make_shared<UsageFormatter>(usage));
  // CLI11 copies these defaults into an option when it is added, so the group has to be set before
  // the help flag below and before the command's own flags.
  app.option_defaults()->group("Flags");
  app.set_help_flag("-h,--help", "print this list of flags");
  // Unknown words are kept and refused by `read`, which names them.
  app.allow_extras();
}

// The order of the checks decides which error a line with several mistakes gets: help wins over
// everything, then unknown flags, repeated flags and switches with a value, a missing last value,
// and last what CLI11 and the callbacks find.
std::optional<int> CommandLine::read(Args args) {
  for (const std::string& word : args) {
    if (word == "--help" || word == "-h") {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
  }
  // An unknown flag is named before anything else is said about the words, also before
  // a required flag that it may be a typo of. A word where a one-value flag's value is due
  // is that flag's value, however it looks: the flag's own check refuses a flag there.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!looks_like_flag(args[i])) continue;
    const CLI::Option* option = app.get_option_no_throw(flag_of(args[i]));
    if (option == nullptr) return refuse("unknown flag '" + flag_of(args[i]) + "'");
    // Steps over the value: in "--out -x" the word "-x" is left to the callback of --out. With
    // "--out=x" the value is in the same word, so nothing is skipped. A list flag has a larger
    // maximum, so the words after it are still looked at one by one.
    if (option->get_expected_max() == 1 && args[i].find('=') == std::string::npos) ++i;
  }
  // A one-value flag given twice, and a switch given a value, are refused here, where
  // the words are still in order.
  std::map<std::string, int> seen;
  for (const std::string& word : args) {
    if (!word.starts_with("--")) continue;
    const CLI::Option* option = app.get_option_no_throw(flag_of(word));
    // An unknown name can get this far only as the value of a one-value flag, which that flag's
    // callback refuses.
    if (option == nullptr) continue;
    const bool takes_value = option->get_expected_max() > 0;
    if (!takes_value && word.find('=') != std::string::npos) return refuse(option->get_name() + " takes no value");
    // The count is raised only for one-value flags, since list flags may repeat. Comparing with 2
    // stops at the second occurrence, whether written "--games 5" or "--games=5".
    if (takes_value && option->get_expected_max() == 1 && ++seen[option->get_name()] == 2)
      return refuse(option->get_name() + " is given twice");
  }
  // A flag that takes a value can lack it only at the end: elsewhere it meets the next word.
  if (!args.empty()) {
    const CLI::Option* last = app.get_option_no_throw(args.back());
    // Switches have a minimum of 0 and pass. A last word such as "--games=5" is looked up whole,
    // matches no option and passes too, as it has its value.
    if (last != nullptr && last->get_expected_min() > 0)
      return refuse(last->get_name() + " needs a value");
  }
  std::vector<std::string> words(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    // The callbacks write the targets one after another. After a refusal some of them may already
    // hold new values, so the caller has to return the status and not go on.
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    return refuse(e.what());
  }
  const std::vector<std::string> rest = app.remaining();
  if (!rest.empty()) {
    const std::string& word = rest.front();
    // Only the first leftover word is named; a command without positionals gets here with a stray
    // word such as "foo".
    return refuse(looks_like_flag(word) ? "unknown flag '" + flag_of(word) + "'" : "unexpected word '" + word + "'");
  }
  return std::nullopt;
}

// The context, if one was set, follows the message after a comma: "NAME: MESSAGE, CONTEXT (try
// ...)". The fixed 2 lets callers write `return line.refuse(...)` as their exit status.
int CommandLine::refuse(const std::string& message) const {
  const std::string context = context_.empty() ? "" : ", " + context_;
  std::fprintf(stderr, "%s: %s%s (try 'orvane-dev %s --help')\n", name_.c_str(), message.c_str(), context.c_str(),
               name_.c_str());
  return 2;
}

// `get_option` throws for a name that was not declared, so the flag asked for must be one that
// this command added.
bool CommandLine::given(const std::string& flag) const { return app.get_option(flag)->count() > 0; }

// Counts flags, not occurrences: a list flag given three times adds 1.
int CommandLine::given_count(std::initializer_list<const char*> flags) const {
  int count = 0;
  for (const char* flag : flags) count += given(flag) ? 1 : 0;
  return count;
}

std::vector<std::string> CommandLine::given_flags() const {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options())
    if (option->count() > 0) names.push_back(option->get_name());
  return names;
}

// %g keeps six significant digits, so 0.1234567 is shown as 0.123457 and 1e6 as "1e+06". The
// longest result is well within 32 characters.
std::string shown_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// ValidationError is one of CLI11's parse errors, so the catch in `read` covers it; thrown outside
// a parse it would not be caught there.
void refuse_value(const std::string& flag, const std::string& value, const std::string& wanted) {
  throw CLI::ValidationError(flag, "'" + value + "' is not " + wanted);
}

CLI::Option* text_flag(CLI::App& app, const std::string& flag, std::string& target, const std::string& type,
                       const std::string& what) {
  CLI::Option* option = app.add_option(
      flag,
      [&target, flag](const CLI::results_t& results) {
        target = checked_value(flag, results);
        // An empty word would otherwise look like a flag that was not given to callers that test
        // the string with `empty()`.
        if (target.empty()) throw CLI::ValidationError(flag, "needs a value, not an empty word");
        return true;
      },
      described(what, "", target));
  option->type_name(type);
  return option;
}

CLI::Option* switch_flag(CLI::App& app, const std::string& flag, bool& target, const std::string& what) {
  // CLI11 itself now rejects a value on the switch; `read` normally gets there first with its own
  // wording.
  return app.add_flag(flag, target, what)->disable_flag_override();
}

CLI::Option* list_flag(CLI::App& app, const std::string& flag, std::vector<std::string>& target,
                       const std::string& type, const std::string& what) {
  CLI::Option* option = app.add_option(
      flag,
      [&target, flag](const CLI::results_t& results) {
        // All words are checked before the target is touched, so a refused list leaves it as it
        // was.
        for (const std::string& word : results) {
          if (looks_like_flag(word)) throw CLI::ValidationError(flag, "the flag '" + word + "' is not a value");
        }
        target = results;
        return true;
      },
      what);
  // At least one word is needed. The large maximum also tells `read` that this is not a one-value
  // flag, and TakeAll joins the words of repeated uses instead of keeping one.
  option->type_name(type)
      ->expected(1, CLI::detail::expected_max_vector_size)
      ->allow_extra_args()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return option;
}

CLI::Option* real_flag(CLI::App& app, const std::string& flag, double& target, double low, double high,
                       const std::string& what, std::optional<std::string> shown_default) {
  // One text serves both the help and the error. The callback holds its own copy, because it runs
  // after this function has returned.
  const std::string range = "from " + shown_number(low) + " to " + shown_number(high);
  CLI::Option* option = app.add_option(
      flag,
      [&target, flag, low, high, range](const CLI::results_t& results) {
        const std::string text = checked_value(flag, results);
        const std::optional<double> value = parse_real(text);
        // Written as "not inside" rather than "below or above": comparisons with NaN are false, so
        // this form refuses NaN and the other would let it through.
        if (!value || !(*value >= low && *value <= high)) refuse_value(flag, text, "a finite number " + range);
        target = *value;
        return true;
      },
      described(what, range, shown_default.value_or(shown_number(target))));
  option->type_name("R");
  return option;
}

CLI::Option* threads_flag(CLI::App& app, unsigned& threads, const std::string& what) {
  return whole_flag<unsigned>(app, "--threads", threads, 1, MAX_THREADS, what);
}

CLI::Option* seed_flag(CLI::App& app, uint64_t& seed, const std::string& what,
                       std::optional<std::string> shown_default) {
  // An upper limit equal to the type's maximum makes `whole_flag` show "0 or more" instead of a
  // twenty-digit number.
  return whole_flag<uint64_t>(app, "--seed", seed, 0, std::numeric_limits<uint64_t>::max(), what, shown_default);
}

CLI::Option* nodes_flag(CLI::App& app, const std::string& flag, uint64_t& nodes, const std::string& what,
                        std::optional<std::string> shown_default) {
  return whole_flag<uint64_t>(app, flag, nodes, 1, std::numeric_limits<uint64_t>::max(), what, shown_default);
}

CLI::Option* games_flag(CLI::App& app, const std::string& flag, uint32_t& games, uint32_t low, const std::string& what,
                        std::optional<std::string> shown_default) {
  return whole_flag<uint32_t>(app, flag, games, low, MAX_GAMES, what, shown_default);
}

// Only the help text changes for "eval". The path itself stays "eval", and the command has to call
// `default_weights` when the flag was not given.
CLI::Option* weights_flag(CLI::App& app, std::string& path, const std::string& what) {
  CLI::Option* option = text_flag(app, "--weights", path, "FILE", what);
  // The default of the commands that look for the installed weights (weights_path.h).
  if (path == "eval") option->description(described(what, "", "eval in the working folder, else the installed weights"));
  return option;
}

CLI::Option* openings_flag(CLI::App& app, const std::string& flag, std::string& path, const std::string& what) {
  return text_flag(app, flag, path, "FILE", what);
}

CLI::Option* random_plies_flag(CLI::App& app, int& plies) {
  // The default depends on --openings, which is not known while flags are declared. The help
  // therefore names both values, and the command sets `plies` itself after `read`.
  const std::string shown = std::to_string(random_plies_default(true)) + " with --openings, else " +
                            std::to_string(random_plies_default(false));
  return whole_flag<int>(app, "--random-plies", plies, 0, MAX_PLIES,
                         "random legal plies after the start, which make the games differ", shown);
}

CLI::Option* chess960_share_flag(CLI::App& app, double& share) {
  return real_flag(app, "--chess960-share", share, 0, 1, "share of the games from a random Chess960 start");
}

// The struct holds references, so the callbacks write the caller's own variables; these must
// outlive the parse, the struct need not. Their values at this call are the defaults shown.
void add_tuning_flags(CLI::App& app, const TuningFlags& f) {
  whole_flag<int>(app, "--epochs", f.epochs, 1, 100000, "most passes over the training share");
  real_flag(app, "--lambda", f.lambda, 0, 1, "the game result's share of the target; the search score has the rest");
  real_flag(app, "--lr", f.rate, 1e-9, 1, "Adam's learning rate");
  whole_flag<int>(app, "--batch", f.batch, 1, 1 << 24, "positions a mini-batch");
  // The limit of 0.9 keeps at least a tenth of the games for training.
  real_flag(app, "--validation", f.validation, 0, 0.9, "share of the games held out to judge the epochs by");
  whole_flag<int>(app, "--patience", f.patience, 1, 1000, "epochs without a better validation loss before the stop");
  real_flag(app, "--bucket-l2", f.bucket_l2, 0, 1e6, "pull of the king-bucket corrections toward their shared base");
}

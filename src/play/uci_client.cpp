/*
 * Holds a line-by-line conversation with a child process: commands go out through send, answers
 * come back through read_until, and a failure in either ends the process through fail. A caller
 * that gets false or a result that is not ok therefore has to call start again before the next
 * search. Each command that is answered is read up to its closing line before another is sent, so
 * no old output is left to be mistaken for a later answer.
 */
#include "play/uci_client.h"

#include <algorithm>
#include <cctype>

#include "util/io.h"
#include "util/number.h"

namespace {

// A polite "quit" gets this long before the process is killed.
constexpr std::chrono::milliseconds QUIT_GRACE{200};
// How often a search that can be stopped looks at its stop flag.
constexpr std::chrono::milliseconds STOP_POLL{100};

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Gives an empty view for a blank line, which matches no keyword. The view points into `line`,
// which must outlive it.
std::string_view first_word(std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  return words.empty() ? std::string_view{} : words[0];
}

// The text after `key` up to `end` (or the end of the line), without surrounding space:
// how "id name ..." and "option name ... type ..." carry names with spaces in them.
std::string text_between(std::string_view line, std::string_view key, std::string_view end) {
  // With the key " name " and the end " type ", "option name Clear Hash type button" gives "Clear
  // Hash". The end is looked for after the key, so an earlier one does not count; without the key
  // the result is empty.
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return "";
  at += key.size();
  std::size_t stop = end.empty() ? std::string_view::npos : line.find(end, at);
  std::string_view text = line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  for (std::string_view w : split_words(command)) words.emplace_back(w);
  return words;
}

RunSettings teacher_settings(const UciEngineSetup& setup, const std::string& name) {
  std::string command, options;
  for (const std::string& w : setup.command) command += (command.empty() ? "" : " ") + w;
  for (const UciOption& o : setup.options) options += (options.empty() ? "" : "; ") + o.name + "=" + o.value;
  return {{"teacher", command}, {"teacher-name", name}, {"teacher-options", options.empty() ? "none" : options}};
}

// Built on limit_text, so that the limit a run records is word for word the one the engine is
// sent.
std::string go_command(const UciLimit& limit) { return "go " + limit_text(limit); }

std::string limit_text(const UciLimit& limit) {
  return (limit.kind == UciLimitKind::Nodes ? "nodes " : "depth ") + std::to_string(limit.value);
}

// "info depth 12 score cp 34 upperbound nodes 900" gives 34 centipawns, marked as a bound. The
// early returns drop the whole line, even when a score was already found in it.
std::optional<InfoScore> info_score(std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty() || words[0] != "info") return std::nullopt;
  std::optional<InfoScore> found;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "string") return std::nullopt;  // free text to the end of the line
    if (words[i] == "multipv" && i + 1 < words.size()) {
      // A number that does not read compares unequal to 1 as well and drops the line; a line
      // without "multipv" is taken as the first variation.
      if (parse_decimal<int>(words[i + 1]) != 1) return std::nullopt;
      ++i;
    } else if (words[i] == "score" && i + 2 < words.size() && (words[i + 1] == "cp" || words[i + 1] == "mate")) {
      const std::optional<int> value = parse_decimal<int>(words[i + 2], true);
      if (!value) return std::nullopt;
      found = InfoScore{words[i + 1] == "mate", *value, false};
      i += 2;
      if (i + 1 < words.size() && (words[i + 1] == "lowerbound" || words[i + 1] == "upperbound")) {
        found->bound = true;
        ++i;
      }
    } else if (words[i] == "pv") {
      break;  // moves to the end of the line
    }
  }
  return found;
}

// Returns false so that callers can end with it directly. The process is killed at once, without a
// "quit", since it may no longer be listening.
bool UciClient::fail(std::string& error, std::string why) {
  error = std::move(why);
  process_.kill();
  return false;
}

bool UciClient::send(std::string_view line, std::string& error) {
  if (!process_.running()) return fail(error, "the engine is not running");
  if (!process_.write_line(line, setup_.timeout)) return fail(error, "the engine stopped reading its input");
  return true;
}

template <class Seen>
bool UciClient::read_until(std::string_view word, std::chrono::milliseconds timeout, Seen&& seen, std::string& error,
                           const std::atomic<bool>* stop) {
  // One deadline covers the whole wait, so an engine that keeps printing info lines cannot put it
  // off.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return fail(error, "stopped");
    const auto left = std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(0));
    const ChildProcess::Read r = process_.read_line(line, stop ? std::min(left, STOP_POLL) : left);
    // With a stop flag the wait is cut into slices, and a slice that ran out is no timeout while
    // more than STOP_POLL was left. A limit of 250 ms waits about 100, 100 and 50 ms, and only the
    // last one fails.
    if (r == ChildProcess::Read::Timeout && stop && left > STOP_POLL) continue;
    if (r == ChildProcess::Read::Timeout)
      return fail(error, "no '" + std::string(word) + "' within " + std::to_string(timeout.count()) + " ms");
    if (r == ChildProcess::Read::Closed)
      return fail(error, "the engine ended its output before '" + std::string(word) + "'");
    // Called before the word is compared, so the closing line is handed over too; search takes the
    // best move from it.
    seen(line);
    if (first_word(line) == word) return true;
  }
}

bool UciClient::start(std::string& error) {
  // Ends a process left from an earlier start and forgets its name, so that start also serves as a
  // restart.
  process_.kill();
  name_.clear();
  if (!process_.start(setup_.command, error)) return false;
  std::vector<std::string> offered;  // option names, lower case: UCI option names ignore case
  auto handshake = [&](const std::string& line) {
    const std::string_view w = first_word(line);
    if (w == "id" && line.find(" name ") != std::string::npos && name_.empty()) name_ = text_between(line, " name ", "");
    if (w == "option") offered.push_back(lower_text(text_between(line, " name ", " type ")));
  };
  const std::chrono::milliseconds startup = std::max(setup_.timeout, STARTUP_TIMEOUT);
  if (!send("uci", error) || !read_until("uciok", startup, handshake, error)) return false;
  for (const UciOption& o : setup_.options) {
    // The list of offered options is complete once "uciok" has been read, so this check cannot
    // come earlier.
    if (std::find(offered.begin(), offered.end(), lower_text(o.name)) == offered.end())
      return fail(error, "the engine has no option '" + o.name + "'");
    if (!send("setoption name " + o.name + " value " + o.value, error)) return false;
  }
  // Setting options brings no answer of its own; "readyok" shows that the engine has worked
  // through them. The longer start-up time applies here too, as an option may make it load files.
  return send("isready", error) && read_until("readyok", startup, [](const std::string&) {}, error);
}

bool UciClient::new_game(std::string& error) {
  // "ucinewgame" is not answered either, so "isready" keeps the time an engine spends on clearing
  // its tables out of the next search's timeout.
  return send("ucinewgame", error) && send("isready", error) &&
         read_until("readyok", setup_.timeout, [](const std::string&) {}, error);
}

UciSearch UciClient::search(std::string_view position, const UciLimit& limit, const std::atomic<bool>* stop) {
  UciSearch result;
  std::optional<InfoScore> exact, bound;
  std::string last;
  auto seen = [&](const std::string& line) {
    // Exact scores and bounds are kept apart, so a late bound does not replace an exact score: "cp
    // 30" followed by "cp 55 lowerbound" still reports 30.
    if (std::optional<InfoScore> s = info_score(line)) (s->bound ? bound : exact) = s;
    last = line;
  };
  if (!send("position " + std::string(position), result.failure) || !send(go_command(limit), result.failure) ||
      !read_until("bestmove", setup_.timeout, seen, result.failure, stop))
    return result;
  const std::vector<std::string_view> words = split_words(last);
  if (words.size() < 2) {
    fail(result.failure, "a 'bestmove' without a move");
    return result;
  }
  // Here ok means that the engine answered: the score may still be missing and the move's word is
  // unchecked, so the caller has to test both.
  result.ok = true;
  result.best_move = std::string(words[1]);
  result.score = exact ? exact : bound;
  return result;
}

void UciClient::stop() {
  if (!process_.running()) return;
  if (process_.write_line("quit", QUIT_GRACE)) process_.stop(QUIT_GRACE);
  // Reached whether or not "quit" could be written, so an engine that ignores it is ended all the
  // same.
  process_.kill();
}

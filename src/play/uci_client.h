#pragma once
// The tools' side of the UCI protocol: an outside engine started as a child process and
// asked for searches line by line. Every wait for an answer has a timeout, and any
// failure (no answer in time, the process gone, an answer that does not read) ends the
// process, so the caller only has to start it again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"
#include "util/settings.h"

struct UciOption {
  std::string name;
  std::string value;
};

inline constexpr std::chrono::milliseconds STARTUP_TIMEOUT{30000};

struct UciEngineSetup {
  std::vector<std::string> command;  // the program and its arguments
  std::vector<UciOption> options;    // set in this order after the handshake
  // For each answer: readyok, a search; the start-up handshake has at least
  // STARTUP_TIMEOUT, since loading an engine's own files may take longer than a search.
  std::chrono::milliseconds timeout{60000};
};

// The command's words: the text split at white space, with no quoting, since it is run
// without a shell.
std::vector<std::string> command_words(std::string_view command);

// The settings that name a teacher in a run's record: "teacher" (the command's words),
// "teacher-name" (its "id name", so its version too) and "teacher-options" (NAME=VALUE
// in order, "; " between them, or "none").
RunSettings teacher_settings(const UciEngineSetup& setup, const std::string& name);

enum class UciLimitKind : uint8_t { Nodes, Depth };
struct UciLimit {
  UciLimitKind kind = UciLimitKind::Nodes;
  uint64_t value = 0;
};
// "go nodes N" or "go depth N".
std::string go_command(const UciLimit& limit);
// "nodes N" or "depth N": how a run records the limit.
std::string limit_text(const UciLimit& limit);

struct InfoScore {
  bool mate = false;  // value is then the moves to mate, negative when the side to move is mated
  int value = 0;      // centipawns from the side to move's view, or moves to mate
  bool bound = false; // a lowerbound or upperbound
};
// The score of an "info" line; nullopt for a line without one, an "info string", or the
// line of another than the first principal variation.
std::optional<InfoScore> info_score(std::string_view line);

struct UciSearch {
  bool ok = false;        // false: the engine failed, and its process was ended
  std::string failure;    // why, when not ok
  std::optional<InfoScore> score;  // the last exact score, else the last bound; none if no line had one
  std::string best_move;  // the word after "bestmove"
};

class UciClient {
 public:
  explicit UciClient(UciEngineSetup setup) : setup_(std::move(setup)) {}

  // Starts the process and shakes hands: "uci" up to "uciok" (taking the "id name"),
  // every option set, then "isready" up to "readyok". An option the engine does not
  // announce is refused, so that a misspelt name is not silently ignored. False with
  // `error` set, the process ended, on any failure.
  bool start(std::string& error);
  bool running() const { return process_.running(); }
  // The engine's "id name", once started.
  const std::string& name() const { return name_; }

  // "ucinewgame", then "isready" up to "readyok".
  bool new_game(std::string& error);
  // "position " + `position` (e.g. "fen ..." or "startpos moves ..."), the go command of
  // the limit, and every line up to "bestmove". A `stop` that turns true gives up the
  // search within a tenth of a second and ends the process.
  UciSearch search(std::string_view position, const UciLimit& limit, const std::atomic<bool>* stop = nullptr);

  // Asks the engine to quit and ends the process.
  void stop();

 private:
  bool send(std::string_view line, std::string& error);
  // Reads lines up to one whose first word is `word`, handing each to `seen`; false with
  // `error` set (and the process ended) on a timeout, the end of output or a stop.
  template <class Seen>
  bool read_until(std::string_view word, std::chrono::milliseconds timeout, Seen&& seen, std::string& error,
                  const std::atomic<bool>* stop = nullptr);
  bool fail(std::string& error, std::string why);

  UciEngineSetup setup_;
  ChildProcess process_;
  std::string name_;
};

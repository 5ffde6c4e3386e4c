#pragma once
// The flags that name an outside UCI engine, the teacher, declared once for the commands
// that use one (label, datagen).

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "play/uci_client.h"

struct TeacherFlags {
  std::string command;               // the program and its arguments, as one word
  std::vector<std::string> options;  // NAME=VALUE
  double timeout = 60.0;             // seconds
};

// Returns the --teacher flag, for a command that needs it to mark it required.
inline CLI::Option* add_teacher_flags(CLI::App& app, TeacherFlags& f, const std::string& what) {
  CLI::Option* command = text_flag(app, "--teacher", f.command, "'PROGRAM [ARGS]'",
            what + "; the words are split at white space and run without a shell");
  list_flag(app, "--teacher-option", f.options, "NAME=VALUE",
            "set this UCI option of the teacher (a name it announces; quote a name with a space)");
  real_flag(app, "--teacher-timeout", f.timeout, 0.001, 1e6,
            "seconds the teacher has for each answer (readyok, a search; its start-up at least 30)");
  return command;
}

// The teacher the flags name; nullopt with `error` set when an option is not NAME=VALUE.
inline std::optional<UciEngineSetup> teacher_spec(const TeacherFlags& f, std::string& error) {
  UciEngineSetup setup;
  setup.command = command_words(f.command);
  for (const std::string& option : f.options) {
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "--teacher-option: '" + option + "' is not NAME=VALUE";
      return std::nullopt;
    }
    setup.options.push_back({option.substr(0, equals), option.substr(equals + 1)});
  }
  setup.timeout = std::chrono::milliseconds(static_cast<long long>(f.timeout * 1000.0));
  return setup;
}

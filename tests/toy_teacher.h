#pragma once
// Teachers for the tests of the UCI client and of label: a shell script that speaks just
// enough UCI and misbehaves on chosen positions, and the project's own engine.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "uci/pipe.h"

namespace toy {

// Positions (the placement field of the FEN) on which the script misbehaves.
inline constexpr const char* HANG = "4k3/8/8/8/8/8/8/N3K3";     // never answers the search
inline constexpr const char* DIE = "4k3/8/8/8/8/8/8/1N2K3";     // exits at "go"
inline constexpr const char* GARBAGE = "4k3/8/8/8/8/8/8/2N1K3"; // a score that does not read
inline constexpr const char* MATE = "4k3/8/8/8/8/8/8/B3K3";     // a mate score
inline constexpr const char* FLAKY = "4k3/8/8/8/8/8/8/1B2K3";   // exits the first time only
// Exits at its first two searches in the folder (dir/twice counts them), answers from
// then on: a record that fails on both its tries while its block goes on. Remove
// dir/twice to have it fail twice again.
inline constexpr const char* TWICE = "4k3/8/8/8/8/8/8/2B1K3";

// Writes the script into `dir` and returns its path. Every start appends a line to
// dir/starts. Elsewhere it answers "score cp L", L the length of the position's FEN
// text, with the best move e1f1 (White to move) or e8f8; with White to move and a white
// castling right, e1g1. Once heal(dir) is called, it misbehaves no more but for the mate
// scores, which belong to the position.
inline std::string write_script(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  const std::string path = d + "/teacher.sh";
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "echo start >> '" << d << "/starts'\n"
      << "fen=''\n"
      << "while read -r line; do\n"
      << "  case \"$line\" in\n"
      << "    uci) echo 'id name Toy Teacher 1'; echo 'option name Hash type spin default 1 min 1 max 64';"
      << " echo 'option name Move Overhead type spin default 10 min 0 max 100'; echo uciok ;;\n"
      << "    isready) echo readyok ;;\n"
      << "    'position fen '*) fen=${line#position fen } ;;\n"
      << "    go*)\n"
      << "      case \"$fen\" in *' w '*) move=e1f1 ;; *) move=e8f8 ;; esac\n"
      << "      key=$fen\n"
      << "      if [ -e '" << d << "/healed' ]; then case \"$fen\" in '" << MATE << " '*) ;; *) key=\"ok $fen\" ;; esac; fi\n"
      << "      case \"$key\" in\n"
      << "        '" << HANG << " '*) sleep 30 ;;\n"
      << "        '" << DIE << " '*) exit 3 ;;\n"
      << "        '" << GARBAGE << " '*) echo 'info depth 1 score cp many'; echo \"bestmove $move\" ;;\n"
      << "        '" << MATE << " '*) echo \"info depth 9 score mate -2 pv $move\"; echo \"bestmove $move\" ;;\n"
      << "        '" << FLAKY << " '*) if [ ! -e '" << d << "/flaked' ]; then touch '" << d
      << "/flaked'; exit 1; fi;"
      << " echo \"info depth 2 score cp ${#fen}\"; echo \"bestmove $move\" ;;\n"
      << "        '" << TWICE << " '*) n=$(( $(cat '" << d << "/twice' 2>/dev/null || echo 0) + 1 )); echo $n > '" << d
      << "/twice'; if [ $n -le 2 ]; then exit 3; fi;"
      << " echo \"info depth 2 score cp ${#fen}\"; echo \"bestmove $move\" ;;\n"
      << "        *' w K'*) echo \"info depth 1 score cp ${#fen}\"; echo 'bestmove e1g1' ;;\n"
      << "        *) echo \"info depth 1 score cp 7 upperbound\"; echo \"info depth 2 score cp ${#fen} pv $move\";"
      << " echo 'info depth 2 nodes 10'; echo \"bestmove $move\" ;;\n"
      << "      esac ;;\n"
      << "    quit) exit 0 ;;\n"
      << "  esac\n"
      << "done\n";
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

inline void heal(const std::filesystem::path& dir) { std::ofstream(dir / "healed") << "\n"; }

// How many times the script was started in `dir`.
inline int starts(const std::filesystem::path& dir) {
  std::ifstream in(dir / "starts");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The project's engine as a teacher: a script that runs it in `dir`, where the weights
// file lies.
inline std::string write_engine_launcher(const std::filesystem::path& dir) {
  pipe_run::put_weights(dir);
  const std::string path = (dir / "orvane.sh").string();
  std::ofstream out(path);
  out << "#!/bin/sh\ncd '" << dir.string() << "' && exec '" << ORVANE_BINARY << "'\n";
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

// A teacher that passes every line on to `engine` (a launcher as above) but ends at the
// `n`-th search, counted over all its processes in `dir`, once: the process started
// after it runs on.
inline std::string write_dying_proxy(const std::filesystem::path& dir, const std::string& engine, int n) {
  const std::string d = dir.string();
  const std::string path = d + "/dying.sh";
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "while IFS= read -r line; do\n"
      << "  case \"$line\" in go*)\n"
      << "    n=$(( $(cat '" << d << "/searches' 2>/dev/null || echo 0) + 1 )); echo $n > '" << d << "/searches'\n"
      << "    if [ $n -ge " << n << " ] && [ ! -e '" << d << "/died' ]; then touch '" << d << "/died'; exit 1; fi ;;\n"
      << "  esac\n"
      << "  printf '%s\\n' \"$line\"\n"
      << "done | '" << engine << "'\n";
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

// A teacher that passes every line on to `engine` but ends at every `every`-th search,
// counted over all its processes in dir/searches.
inline std::string write_periodically_dying_proxy(const std::filesystem::path& dir, const std::string& engine,
                                                  int every) {
  const std::string d = dir.string();
  const std::string path = d + "/dying-often.sh";
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "while IFS= read -r line; do\n"
      << "  case \"$line\" in go*)\n"
      << "    n=$(( $(cat '" << d << "/searches' 2>/dev/null || echo 0) + 1 )); echo $n > '" << d << "/searches'\n"
      << "    if [ $((n % " << every << ")) -eq 0 ]; then exit 1; fi ;;\n"
      << "  esac\n"
      << "  printf '%s\\n' \"$line\"\n"
      << "done | '" << engine << "'\n";
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace toy

#include "play/openings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

std::optional<std::vector<std::string>> read_openings(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> positions;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, fen;
    for (int i = 0; i < 4 && words >> word; ++i) fen += (i ? " " : "") + word;
    if (fen.empty() || fen[0] == '#') continue;
    positions.push_back(fen);
  }
  if (positions.empty()) {
    error = path + ": no positions";
    return std::nullopt;
  }
  return positions;
}

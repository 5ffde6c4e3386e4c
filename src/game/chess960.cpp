#include "game/chess960.h"

std::string chess960_fen(int n) {
  char rank[8] = {};
  auto place_on_free = [&](int k, char piece) {
    for (int f = 0; f < 8; ++f)
      if (!rank[f] && k-- == 0) {
        rank[f] = piece;
        return;
      }
  };
  rank[(n % 4) * 2 + 1] = 'B';  // the light-squared bishop: files b, d, f, h
  n /= 4;
  rank[(n % 4) * 2] = 'B';  // the dark-squared bishop: files a, c, e, g
  n /= 4;
  place_on_free(n % 6, 'Q');
  n /= 6;
  static const int KNIGHTS[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  // The higher knight first, so that the lower one's count of free squares still holds.
  place_on_free(KNIGHTS[n][1], 'N');
  place_on_free(KNIGHTS[n][0], 'N');
  place_on_free(0, 'R');
  place_on_free(0, 'K');
  place_on_free(0, 'R');
  std::string white(rank, 8), black = white, rights;
  for (char& c : black) c = static_cast<char>(c - 'A' + 'a');
  for (int f = 0; f < 8; ++f)
    if (rank[f] == 'R') rights += static_cast<char>('A' + f);
  for (int f = 0; f < 8; ++f)
    if (rank[f] == 'R') rights += static_cast<char>('a' + f);
  return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w " + rights + " - 0 1";
}

#pragma once
// The 960 start positions of Chess960 by their standard numbers.

#include <string>

// Start position number n (0..959) as a FEN with castling letters by file. The number
// places, in turn, the light-squared bishop (n mod 4), the dark-squared bishop, the
// queen on one of the six free squares and the knights on one of the ten pairs of the
// five left; the rooks and the king fill the last three squares in that order.
std::string chess960_fen(int n);

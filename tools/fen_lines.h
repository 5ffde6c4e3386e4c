#pragma once
// The FEN lines of standard input as eval and perft read them, one result a position.

#include <cstdio>
#include <iostream>
#include <string>

#include "game/board.h"

// What a FEN given as an argument or a line lacks, worded alike by every command:
// "not a FEN: rank 1 has 7 squares, not 8".
inline std::string fen_fault_text(const std::string& why) { return "not a FEN: " + why; }

// Calls `each(board, line)` for every line of standard input that is a position. Lines
// are numbered from 1 and blank ones skipped. A line that is not a position gets, on
// standard output in place of its result, "error: line N: not a FEN: WHY", so that the
// results stay line for line with the positions; after the last line one more line on
// standard error counts them and names the first. 0 when every line read, else 1.
template <class Each>
int for_each_fen_line(const char* command, const Engine& engine, Each each) {
  std::string line, first_fault;
  long number = 0, positions = 0, faults = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++positions;
    std::string why;
    const Board board = parse_fen(line, engine, &why);
    if (board.valid()) {
      each(board, line);
      continue;
    }
    const std::string fault = "line " + std::to_string(number) + ": " + fen_fault_text(why);
    std::printf("error: %s\n", fault.c_str());
    std::fflush(stdout);
    if (faults++ == 0) first_fault = fault;
  }
  if (faults == 0) return 0;
  std::fprintf(stderr, "%s: %ld of %ld lines %s not a FEN, each answered by an error line; the first: %s\n", command,
               faults, positions, faults == 1 ? "is" : "are", first_fault.c_str());
  return 1;
}

#pragma once
// Worker threads that a long run spreads its games over.

#include <cstddef>
#include <functional>

// Runs `work` on `count` threads, each with a stack of `stack_bytes`, and returns once
// every one has ended, calling `poll` about every 50 ms while any still runs: how a run
// watches for a stop request while its workers play.
void run_workers(unsigned count, std::size_t stack_bytes, const std::function<void()>& work,
                 const std::function<void()>& poll);

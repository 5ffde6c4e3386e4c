#pragma once
// The hand-set starting weights: the file shipped as "eval" until tuned weights replace
// it, and the tuner's starting point. docs/weights.md gives the values and reasons.

#include <memory>

#include "engine/eval/unit.h"

std::unique_ptr<Weights> initial_weights();

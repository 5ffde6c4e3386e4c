/*
 * Builds engine blocks with their tables filled and weights attached; the loading variants also
 * give the block ownership of the weights.
 */
#include "engine/setup.h"

#include "engine/depth.h"
#include "engine/eval/eval.h"

namespace {

std::unique_ptr<Engine> keeping(const Weights* weights) {
  std::unique_ptr<Engine> engine = make_engine(weights);
  // make_engine only stores the pointer, so ownership is handed over separately here.
  engine->owned_weights.reset(weights);
  return engine;
}

}  // namespace

std::unique_ptr<Engine> make_engine(const Weights* weights) {
  auto engine = std::make_unique<Engine>();
  build_tables(engine->tables);
  build_reductions(engine->tables);
  engine->weights = weights;
  return engine;
}

std::unique_ptr<Engine> load_engine(const std::string& path) { return keeping(load_weights_from(path)); }

std::unique_ptr<Engine> load_engine() { return keeping(load_weights()); }

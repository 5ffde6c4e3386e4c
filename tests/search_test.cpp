#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/search_thread.h"

TEST(Aspiration, DeltasWidenThenOpen) {
  // Previous score 30: the low edge runs 15, 0, -30, -90, -210, then the window opens.
  int delta = 15;
  std::vector<int> lows = {30 - delta};
  for (int i = 0; i < 5; ++i) {
    delta = widen_delta(delta, 10);
    lows.push_back(30 - delta);
  }
  EXPECT_EQ(lows, (std::vector<int>{15, 0, -30, -90, -210, -19970}));
  EXPECT_EQ(widen_delta(15, 9001), 20000);  // a mate score opens the window at once
  EXPECT_EQ(widen_delta(15, -9000), 30);
}

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

std::string signature(const std::string& output) {
  std::size_t at = output.rfind("bench: ");
  if (at == std::string::npos) return "";
  std::size_t end = output.find(" nodes", at);
  return output.substr(at, end - at);
}

}  // namespace

TEST(Bench, SignatureRepeats) {
  std::string command = std::string("cd ") + ORVANE_SOURCE_DIR + " && " + ORVANE_DEV_BINARY + " bench 6 2>/dev/null";
  std::string first = signature(run(command));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, signature(run(command)));
}

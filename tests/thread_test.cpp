/*
 * Checks the queue that hands input lines from one thread to another, and the stack size given to
 * spawned threads. Closing the queue marks the end but drops nothing: waiting lines are delivered
 * first.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "util/thread.h"

namespace {

using Kind = InputQueue::PeekKind;

TEST(InputQueue, LinesBeforeTheEndComeFirst) {
  InputQueue queue;
  EXPECT_EQ(queue.peek().kind, Kind::NothingWaiting);
  queue.push("a");
  queue.push("");
  queue.close();
  InputQueue::Peeked first = queue.peek();
  EXPECT_EQ(first.kind, Kind::Line);
  EXPECT_EQ(first.line, "a");
  EXPECT_EQ(queue.receive(), "a");  // peek left it in place
  EXPECT_EQ(queue.peek().line, "");
  EXPECT_EQ(queue.receive(), "");
  EXPECT_EQ(queue.peek().kind, Kind::Ended);
  // After the end, receive returns at once each time instead of waiting.
  EXPECT_EQ(queue.receive(), std::nullopt);
  EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(InputQueue, ReceiveWaitsForPushAndClose) {
  InputQueue queue;
  std::vector<std::string> got;
  Thread consumer = spawn_thread([&] {
    while (auto line = queue.receive()) got.push_back(*line);
  });
  std::vector<std::string> sent;
  for (int i = 0; i < 1000; ++i) {
    sent.push_back(std::to_string(i));
    queue.push(sent.back());
    // The pauses give the consumer time to empty the queue and wait, so both a backlog and a wait
    // are likely to be met.
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  queue.close();
  // The join must come before the comparison, since nothing else guards `got`.
  consumer.join();
  EXPECT_EQ(got, sent);
}

std::size_t own_stack_size() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  // Stays 0 if the attributes can't be read, which fails the check on the large stack.
  return size;
}

TEST(SpawnThread, StackSizeIsPerThread) {
  constexpr std::size_t LARGE = 64 << 20;
  std::size_t plain_before = 0, large = 0, plain_after = 0;
  spawn_thread([&] { plain_before = own_stack_size(); }).join();
  spawn_thread([&] { large = own_stack_size(); }, LARGE).join();
  spawn_thread([&] { plain_after = own_stack_size(); }).join();
  EXPECT_GE(large, LARGE);
  EXPECT_LT(plain_before, LARGE);
  EXPECT_EQ(plain_after, plain_before);  // the default is restored
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "util/io.h"
#include "util/thread.h"

namespace {

using Words = std::vector<std::string_view>;

struct TextCase {
  const char* text;
  const char* trimmed;
  Words words;
};

// U+00A0 no-break space, U+3000 ideographic space, U+2028 line separator, U+0085 next
// line, U+200B zero-width space (not white space), U+00E9 and U+1F600 (not white space).
const TextCase TEXT_CASES[] = {
    {"", "", {}},
    {" \t\r\n", "", {}},
    {"isready\r\n", "isready", {"isready"}},
    {"\tgo\tdepth  3\t", "go\tdepth  3", {"go", "depth", "3"}},
    {"\xC2\xA0uci\xC2\xA0", "uci", {"uci"}},
    {"\xE3\x80\x80go\xE3\x80\x80wtime\xE3\x80\x80", "go\xE3\x80\x80wtime", {"go", "wtime"}},
    {"a\xE2\x80\xA8" "b\xE2\x80\xA8", "a\xE2\x80\xA8" "b", {"a", "b"}},
    {"\xC2\x85x\v\fy\xC2\x85", "x\v\fy", {"x", "y"}},
    {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", {"\xE2\x80\x8Bx\xE2\x80\x8B"}},
    {" caf\xC3\xA9 \xF0\x9F\x98\x80 ", "caf\xC3\xA9 \xF0\x9F\x98\x80", {"caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
};

TEST(WhiteSpace, TrimAndSplit) {
  for (const TextCase& c : TEXT_CASES) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(split_words(c.text), c.words);
  }
}

// Text from outside the reader (FEN given to the developer tools) may be ill-formed: a
// byte that starts no well-formed sequence is a word character, never a separator.
TEST(WhiteSpace, SplitTakesIllFormedBytesAsWordCharacters) {
  EXPECT_EQ(split_words("a\xC0\xA0" "b \xA0 c\xE3\x80"), (Words{"a\xC0\xA0" "b", "\xA0", "c\xE3\x80"}));
}

TEST(WhiteSpace, WholeProperty) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                            0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t other[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E, 0x200B,
                            0x2060, 0xFEFF, 0x3001};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << uint32_t(c);
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << uint32_t(c);
}

TEST(Utf8, Validity) {
  const std::string valid[] = {"", "uci", std::string("a\0b", 3), "\xC2\x80", "\xDF\xBF",
                               "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                               "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
  const std::string invalid[] = {
      "\x80",              // lone continuation byte
      "\xC0\xAF",          // overlong '/'
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong three-byte form
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF0\x8F\xBF\xBF",  // overlong four-byte form
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFF",
      "ab\xC3",            // cut short at the end
      "\xE2\x82x",         // cut short by an ASCII byte
  };
  for (const std::string& s : valid) EXPECT_TRUE(is_valid_utf8(s)) << s;
  for (const std::string& s : invalid) EXPECT_FALSE(is_valid_utf8(s)) << s;
}

// Lines read from a pipe fed with `input` by another thread.
std::vector<std::string> read_lines(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == LineReader::Result::Line) lines.push_back(line);
  writer.join();
  close(fds[0]);
  return lines;
}

TEST(LineReader, ByteExactLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(read_lines(""), Lines{});
  EXPECT_EQ(read_lines("\n"), Lines{"\n"});
  EXPECT_EQ(read_lines("uci\r\n\nquit"), (Lines{"uci\r\n", "\n", "quit"}));
  EXPECT_EQ(read_lines(std::string("a\0b\n", 4)), Lines{std::string("a\0b\n", 4)});
  // Lines longer than one read, and many lines within one read.
  std::string long_line(200000, 'x');
  EXPECT_EQ(read_lines(long_line + "\n" + long_line), (Lines{long_line + "\n", long_line}));
  std::string many;
  for (int i = 0; i < 20000; ++i) many += std::to_string(i) + "\n";
  Lines got = read_lines(many);
  ASSERT_EQ(got.size(), 20000u);
  EXPECT_EQ(got[12345], "12345\n");
}

TEST(ReadInputLines, TrimsPushesEmptyAndCloses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = " uci \r\n\t\n\xE3\x80\x80isready";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  close(fds[1]);
  InputQueue queue;
  read_input_lines(fds[0], queue);
  close(fds[0]);
  EXPECT_EQ(queue.receive(), "uci");
  EXPECT_EQ(queue.receive(), "");
  EXPECT_EQ(queue.receive(), "isready");
  EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(ReadInputLines, InvalidUtf8IsFatal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "uci\n\xC3(\n";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  close(fds[1]);
  InputQueue queue;
  EXPECT_EXIT(read_input_lines(fds[0], queue), testing::ExitedWithCode(1), "^I/O error: ");
  close(fds[0]);
}

}  // namespace

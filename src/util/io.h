#pragma once
// Console lines and the text rules of the protocol: UTF-8 validity, Unicode white space,
// words.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class InputQueue;

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing white space. The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The words of a text split at every run of white space; no word is empty. A byte that
// starts no well-formed UTF-8 sequence is a character of its own and not white space.
// The views point into the text.
std::vector<std::string_view> split_words(std::string_view text);

// A reply: the line and the system's line end (LINE_END of util/console.h) written to
// standard output in one write, so it is complete and flushed when this returns. A failed
// write is fatal. Safe from any thread.
void reply(std::string_view line);
// The same on standard error.
void write_error_line(std::string_view line);
// A protocol complaint: "UCI: " and the message as one line on standard error.
void complain(std::string_view message);

// Reads lines from a stream (a descriptor of util/console.h) byte for byte: each line ends
// after its line feed, or at the end of input for a last line without one.
struct LineReader {
  enum class Result { Line, End, Error };

  explicit LineReader(int fd) : fd(fd) {}
  // The next line including its line feed, if any; on Error, `error` holds the system's
  // error code.
  Result next(std::string& line);

  int fd;
  std::string buffer;
  std::size_t start = 0;  // first unread byte of buffer
  bool ended = false;
  int error = 0;
};

// The reader thread's body: every line of the descriptor, trimmed, goes into the queue,
// also when empty; the queue is closed at the end of input. A read error or a line that
// is not valid UTF-8 is fatal ("I/O error: " and the cause); nothing is pushed for it.
void read_input_lines(int fd, InputQueue& queue);

/*
 * Moves lines between the standard streams and the engine and holds the text rules both sides
 * share. On the way in, LineReader cuts the byte stream at line feeds, and read_input_lines
 * checks, trims and queues each line. On the way out, replies and complaints meet in write_line.
 * The white space functions all rest on decode_utf8, which always lets a scan advance, even over
 * malformed bytes. Any failure of a stream ends the process.
 */
#include "util/io.h"

#include "util/console.h"
#include "util/fatal.h"
#include "util/thread.h"

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes there do
// not form a well-formed sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  // The smallest code point that needs this length; a lower result is an overlong form. The bytes
  // C0 80 decode to 0, below 0x80, and are refused.
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the loop below within
  // the text.
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Start of the code point that ends just before text[end]; text is valid UTF-8.
std::size_t previous_code_point(std::string_view text, std::size_t end) {
  // Needs end above 0. Continuation bytes have the form 10xxxxxx, so stepping back over them finds
  // the lead byte.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

// A byte that does not start a well-formed sequence is one character of its own and
// never white space.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  char32_t code = 0;
  length = decode_utf8(text, i, code);
  if (length == 0) {
    // The length must not stay 0, or the callers' loops would never advance.
    length = 1;
    return false;
  }
  return is_white_space(code);
}

[[noreturn]] void io_error(int error) {
  std::string message = "I/O error: ";
  message += console_error_text(error);
  fatal(message);
}

void write_line(int stream, std::string_view line) {
  // The line and its end are joined first, so that both go out in a single write_console call.
  std::string bytes;
  bytes.reserve(line.size() + LINE_END.size());
  bytes.append(line);
  bytes.append(LINE_END);
  int error = 0;
  if (!write_console(stream, bytes, error)) io_error(error);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t code = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = decode_utf8(bytes, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  // Settles the ASCII controls and the space early: only tab to carriage return and the space
  // itself count.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  // Stopping at begin keeps a text of nothing but white space from being scanned past its front;
  // it gives an empty view.
  while (end > begin) {
    std::size_t start = previous_code_point(text, end);
    if (!white_space_at(text, start, length)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, length = 0, word_start = 0;
  bool in_word = false;
  while (i < text.size()) {
    bool blank = white_space_at(text, i, length);
    // A word is stored when the first blank after it is met. One that runs to the end of the text
    // meets none and is added after the loop.
    if (blank && in_word) words.push_back(text.substr(word_start, i - word_start));
    if (!blank && !in_word) word_start = i;
    in_word = !blank;
    i += length;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

void reply(std::string_view line) { write_line(STANDARD_OUTPUT, line); }

void write_error_line(std::string_view line) { write_line(STANDARD_ERROR, line); }

void complain(std::string_view message) {
  std::string line = "UCI: ";
  line += message;
  write_error_line(line);
}

LineReader::Result LineReader::next(std::string& line) {
  constexpr std::size_t CHUNK = 65536;
  // Bytes before this position are known to hold no line feed, so a long line arriving in pieces
  // is not searched again from its start.
  std::size_t scanned = start;
  for (;;) {
    std::size_t feed = buffer.find('\n', scanned);
    // After the end of input, leftover bytes without a line feed form one last line; the next call
    // then gives End.
    if (feed != std::string::npos || (ended && start < buffer.size())) {
      std::size_t end = feed == std::string::npos ? buffer.size() : feed + 1;
      line.assign(buffer, start, end - start);
      start = end;
      return Result::Line;
    }
    if (ended) return Result::End;
    // Drop what was consumed before reading more, so the buffer holds one partial line.
    buffer.erase(0, start);
    start = 0;
    scanned = buffer.size();
    std::size_t old_size = buffer.size();
    buffer.resize(old_size + CHUNK);
    long long n = read_console(fd, buffer.data() + old_size, CHUNK, error);
    // Cuts the buffer back to the bytes that really arrived, or to its old size on an error or the
    // end of input.
    buffer.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) return Result::Error;
    // The loop goes round once more, so that a remaining partial line is delivered before End.
    if (n == 0) ended = true;
  }
}

void read_input_lines(int fd, InputQueue& queue) {
  LineReader reader(fd);
  std::string line;
  for (;;) {
    switch (reader.next(line)) {
      case LineReader::Result::End:
        queue.close();
        return;
      case LineReader::Result::Error:
        io_error(reader.error);
      case LineReader::Result::Line:
        // Must precede the trimming, which steps backwards through the text and relies on valid
        // UTF-8.
        if (!is_valid_utf8(line)) fatal("I/O error: input is not valid UTF-8");
        // The trimmed view points into line, which the next round overwrites, so the queue gets a
        // string of its own.
        queue.push(std::string(trim_white_space(line)));
        break;
    }
  }
}

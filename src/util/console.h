#pragma once
// The standard streams as the system gives them: raw bytes in and out, no buffering and no
// translation, so that the engine alone decides what a line is. Error codes are the
// system's own (errno values on POSIX, GetLastError values on Windows); console_error_text
// words them.

#include <cstddef>
#include <string>
#include <string_view>

// The stream numbers of standard input, output and error; any other descriptor the system
// opened (a pipe in a test) may be given too.
inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

// What ends every line the engine writes: a line feed on POSIX; on Windows a carriage
// return and a line feed, the line end of Windows console programs, which every Windows
// GUI reads and which shows whole lines when the output is opened as a text file.
extern const std::string_view LINE_END;

// Called once at start-up: a reader that closes its end of our output makes the next
// write fail with an error instead of ending the process silently (POSIX's SIGPIPE).
void prepare_console();

// Reads at most `capacity` bytes: the count read, 0 at the end of input, or -1 with
// `error` set. An interrupted read is retried.
long long read_console(int stream, char* data, std::size_t capacity, int& error);

// Writes all the bytes in as few writes as the system allows (one for a line on a pipe);
// false with `error` set.
bool write_console(int stream, std::string_view bytes, int& error);

// The system's words for an error code of the two functions above.
std::string console_error_text(int error);

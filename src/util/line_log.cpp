/*
 * Loads a log whole and splits it into complete lines, with records starting at the first line
 * that begins with a digit. The other two functions need that result: one turns the lines before
 * the first record into settings, the other cuts the file back to its complete lines.
 */
#include "util/line_log.h"

#include <filesystem>
#include <iterator>

#include "util/file.h"

bool read_line_log(const std::string& path, LineLog& log, std::string& error) {
  InputFile in(path);
  log.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = path + ": can't read";
    return false;
  }
  // With "ab", a line feed and "c", kept is 3 and "c" counts as torn.
  const std::size_t last = log.text.rfind('\n');
  log.kept = last == std::string::npos ? 0 : last + 1;
  log.lines.clear();
  for (std::size_t from = 0; from < log.kept;) {
    const std::size_t end = log.text.find('\n', from);
    log.lines.push_back(std::string_view(log.text).substr(from, end - from));
    from = end + 1;
  }
  const auto is_record = [](std::string_view line) { return !line.empty() && line[0] >= '0' && line[0] <= '9'; };
  log.first_record = 0;
  while (log.first_record < log.lines.size() && !is_record(log.lines[log.first_record])) ++log.first_record;
  return true;
}

bool log_settings(const LineLog& log, RunSettings& settings, const char* record, std::string& error) {
  for (std::size_t i = 1; i < log.first_record; ++i) {
    const std::size_t space = log.lines[i].find(' ');
    if (space == std::string_view::npos) {
      error = "line " + std::to_string(i + 1) + " is neither a setting nor a " + record;
      return false;
    }
    // Only the first space splits: "a b c" gives "a" and "b c".
    settings.push_back({std::string(log.lines[i].substr(0, space)), std::string(log.lines[i].substr(space + 1))});
  }
  return true;
}

bool cut_torn_line(const std::string& path, const LineLog& log, std::string& error) {
  if (log.kept == log.text.size()) return true;
  std::error_code failed;
  std::filesystem::resize_file(path, log.kept, failed);
  if (failed) error = path + ": " + failed.message();
  return !failed;
}

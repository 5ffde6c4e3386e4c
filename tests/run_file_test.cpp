#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "play/run_file.h"
#include "uci/pipe.h"

namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FormatCase {
  const char* name;
  const RunFormat& format;
  RunFile run;
  std::string text;  // the file exactly as the runs have always written it
};

// Each kind of run file is written line for line as before, so that the files of earlier
// runs still resume, and reads back what was written, with the empty lines appended as
// games end (a game number beyond 32 bits too) and a torn last line dropped. Only datagen's
// format has a games line: in label's a "games" key is a setting like any other.
TEST(RunFile, EachFormatWritesItsLinesAndReadsThemBack) {
  const FormatCase cases[] = {
      {"datagen",
       DATAGEN_RUN,
       {{{"seed", "5"}, {"adjudication", "wins on win-score 1000"}}, 20, {3, 7}, {}, {}},
       "datagen-run 1\nseed 5\nadjudication wins on win-score 1000\ngames 20\nempty 3\nempty 7\n"},
      {"label",
       LABEL_RUN,
       {{{"input", "0f2f4615f80f76d4 (1363 records)"}, {"games", "all"}, {"castling", "inferred"}}, 0, {17}, {}, {}},
       "label-run 1\ninput 0f2f4615f80f76d4 (1363 records)\ngames all\ncastling inferred\nempty 17\n"},
      {"label with unscored games",
       LABEL_RUN,
       {{{"input", "x"}}, 0, {2}, {{4, 1, 6}, {9, 3, 0}}, {}},
       "label-run 1\ninput x\nempty 2\nunscored 4 1 6\nunscored 9 3 0\n"},
      {"label with a cut under way", LABEL_RUN, {{{"input", "x"}}, 0, {2}, {}, 11}, "label-run 1\ninput x\nempty 2\ncut 11\n"},
      {"no settings", DATAGEN_RUN, {{}, 0, {}, {}, {}}, "datagen-run 1\ngames 0\n"},
  };
  for (const FormatCase& c : cases) {
    pipe_run::TempDir dir;
    const std::string path = (dir.path / "data.bin.run").string();
    std::string error;
    ASSERT_TRUE(write_run_file(path, c.format, c.run, error)) << c.name << ": " << error;
    EXPECT_EQ(file_text(path), c.text) << c.name;

    std::FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(append_empty_game(f, 5000000000u));
    std::fputs("empty 4", f);  // an append cut short
    std::fclose(f);
    const std::optional<RunFile> read = read_run_file(path, c.format, error);
    ASSERT_TRUE(read) << c.name << ": " << error;
    EXPECT_EQ(read->settings, c.run.settings) << c.name;
    EXPECT_EQ(read->games, c.run.games) << c.name;
    std::vector<uint64_t> empty = c.run.empty_games;
    empty.push_back(5000000000u);
    EXPECT_EQ(read->empty_games, empty) << c.name;
    EXPECT_EQ(read->unscored, c.run.unscored) << c.name;
    EXPECT_EQ(read->cut, c.run.cut) << c.name;
  }
}

// A file of the other kind, a number that does not read (named by its line) and a missing
// file are refused, each naming the file.
TEST(RunFile, RefusesWhatIsNotARunFileOfItsKind) {
  struct Case {
    const RunFormat& format;
    const char* text;  // null: no file
    const char* error;
  };
  const Case cases[] = {
      {DATAGEN_RUN, "label-run 1\ninput x\n", "data.bin.run: not a datagen run file"},
      {LABEL_RUN, "datagen-run 1\nseed 5\ngames 20\n", "data.bin.run: not the run file of a label run"},
      {DATAGEN_RUN, "datagen-run 1", "data.bin.run: not a datagen run file"},  // its format line torn
      {DATAGEN_RUN, "datagen-run 1\nseed 5\ngames many\n", "data.bin.run:3: not a number"},
      {DATAGEN_RUN, "datagen-run 1\ngames 2\nempty\n", "data.bin.run:3: not a number"},
      {LABEL_RUN, "label-run 1\ninput x\nempty 1\nempty -1\n", "data.bin.run:4: not a number"},
      {LABEL_RUN, "label-run 1\ninput x\nunscored 1 2\n", "data.bin.run:3: not a number"},
      {LABEL_RUN, "label-run 1\ninput x\nunscored 1 2 3 4\n", "data.bin.run:3: not a number"},
      {LABEL_RUN, "label-run 1\ninput x\ncut\n", "data.bin.run:3: not a number"},
      {LABEL_RUN, nullptr, "data.bin.run: No such file or directory"},
  };
  for (const Case& c : cases) {
    pipe_run::TempDir dir;
    const std::filesystem::path path = dir.path / "data.bin.run";
    if (c.text) pipe_run::write_file(path, c.text);
    std::string error;
    EXPECT_FALSE(read_run_file(path.string(), c.format, error)) << c.error;
    EXPECT_TRUE(error.ends_with(c.error)) << error;
  }
}

// Two writers replacing one run file at once each go through a temporary file of their
// own, so neither loses its file to the other's rename.
TEST(RunFile, ReplacementsAtOnceDoNotShareATemporaryFile) {
  pipe_run::TempDir dir;
  const std::string path = (dir.path / "data.bin.run").string();
  std::atomic<int> failures{0};
  auto writer = [&](uint64_t games) {
    for (int i = 0; i < 40; ++i) {
      std::string error;
      if (!write_run_file(path, DATAGEN_RUN, {{}, games, {}, {}, {}}, error)) ++failures;
    }
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

}  // namespace

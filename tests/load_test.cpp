/*
 * Checks the reader and writer of the weights file: big-endian 32-bit floats in one fixed order,
 * with a strict length. Most tests build a synthetic file in a temporary directory, load it and
 * compare fields with the values their file positions imply. Failing loads end the process with
 * code 1, so those tests run the loader in a child process and match its message. The last test
 * loads the real weights from the source tree.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/eval/eval.h"

namespace {

// Gives each test its own directory. Files a test makes there must be listed in files_, or the
// rmdir at the end fails on a directory that is not empty.
class LoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::string pattern = testing::TempDir() + "orvane_load_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }

  // Names files by how many are recorded so far (eval0, eval1, ...), so calls within a test never
  // collide with each other or with the bare name "eval".
  std::string write(const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/eval" + std::to_string(files_.size());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);  // data() may be null
    std::fclose(file);
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// A file whose value i is the float i, so every weight shows the position it came from.
std::vector<uint8_t> counting_file(std::size_t bytes) {
  // The 0xA5 filler survives only in the up to three bytes after the last whole float.
  std::vector<uint8_t> out(bytes, 0xA5);
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t bits = std::bit_cast<uint32_t>(float(i / 4));
    // Most significant byte first: value 1 is 0x3F800000 and is stored as 3F 80 00 00.
    for (int b = 0; b < 4; ++b) out[i + b] = uint8_t(bits >> (24 - 8 * b));
  }
  return out;
}

// The value counting_file puts at a unit, which is two floats, mg before eg. For
// threat[2][3][5].eg: 205872 / 4 + 2 * 965 + 1 = 53399.
float position_of(std::size_t byte_offset, std::size_t unit_index, bool eg) {
  return float(byte_offset / 4 + 2 * unit_index + (eg ? 1 : 0));
}

TEST_F(LoadTest, EveryValueLandsAtItsFilePosition) {
  const Weights* w = load_weights_from(write(counting_file(WEIGHTS_FILE_BYTES)));
  const float last = float(WEIGHT_VALUES - 1);

  EXPECT_EQ(w->material[0].mg, 0.0f);
  EXPECT_EQ(w->material[0].eg, 1.0f);
  EXPECT_EQ(w->material[5].eg, 11.0f);
  EXPECT_EQ(w->pst[0][0].mg, 12.0f);
  // Row-major order inside the sections, from their byte offsets.
  EXPECT_EQ(w->own_king_pst[0][0][0].mg, position_of(3120, 0, false));
  // The last unit of its section: 101424 + 12288 * 8 = 199728, where mobility starts.
  EXPECT_EQ(w->opp_king_pst[31][5][63].eg, position_of(101424, 12287, true));
  EXPECT_EQ(w->mobility[1][9].mg, position_of(199728, 64 + 9, false));
  EXPECT_EQ(w->xray_mobility[0][0].mg, position_of(202800, 0, false));
  EXPECT_EQ(w->threat[2][3][5].eg, position_of(205872, (2 * 6 + 3) * 64 + 5, true));
  EXPECT_EQ(w->xray_threat[0][0][0].mg, position_of(224304, 0, false));
  EXPECT_EQ(w->passed_own[7][1][2].mg, position_of(242736, (7 * 6 + 1) * 64 + 2, false));
  EXPECT_EQ(w->passed_opp[0][0][0].mg, position_of(341040, 0, false));
  EXPECT_EQ(w->pawn[PassedFree][0].mg, position_of(439344, 0, false));
  EXPECT_EQ(w->safe_check[0][0][0].mg, position_of(443440, 0, false));
  EXPECT_EQ(w->king_zone[0][0][0].mg, position_of(541744, 0, false));
  EXPECT_EQ(w->bishop_pawns[0][0].mg, position_of(640048, 0, false));
  EXPECT_EQ(w->imbalance[1023].eg, position_of(643120, 1023, true));
  // The file ends in eight floats: two of tempo, two of scale, four of draw_scale.
  EXPECT_EQ(w->tempo.mg, last - 7);
  EXPECT_EQ(w->tempo.eg, last - 6);
  EXPECT_EQ(w->scale.mg, last - 5);
  EXPECT_EQ(w->scale.eg, last - 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w->draw_scale[i], last - 3 + i);
}

TEST_F(LoadTest, ValuesAreBigEndianBitPatterns) {
  std::vector<uint8_t> bytes = counting_file(WEIGHTS_FILE_BYTES);
  const uint8_t patterns[] = {0x3F, 0x80, 0x00, 0x00,   // 1.0
                              0xC0, 0x49, 0x0F, 0xDB,   // -pi
                              0x7F, 0x80, 0x00, 0x00,   // +infinity
                              0x7F, 0xC0, 0x00, 0x01};  // a NaN, kept bit for bit
  // Replaces the first four floats, which are material[0] and material[1].
  std::memcpy(bytes.data(), patterns, sizeof patterns);
  const Weights* w = load_weights_from(write(bytes));
  EXPECT_EQ(w->material[0].mg, 1.0f);
  EXPECT_EQ(w->material[0].eg, -3.14159274f);
  EXPECT_EQ(w->material[1].mg, std::numeric_limits<float>::infinity());
  // A NaN compares unequal even to itself, so its bits are compared.
  EXPECT_EQ(std::bit_cast<uint32_t>(w->material[1].eg), 0x7FC00001u);
}

TEST_F(LoadTest, OneToThreeTrailingBytesAreIgnored) {
  for (std::size_t extra = 0; extra <= 3; ++extra) {
    const Weights* w = load_weights_from(write(counting_file(WEIGHTS_FILE_BYTES + extra)));
    EXPECT_EQ(w->draw_scale[3], float(WEIGHT_VALUES - 1)) << extra << " extra bytes";
  }
}

// The engine's messages name no file (it reads only "eval"); the tools' name the file
// and its length.
TEST_F(LoadTest, WrongLengthsAreFatal) {
  // Lengths that are empty, below one float, one float short and one float over.
  struct Case {
    std::size_t bytes;
    const char* engine_message;
  };
  const Case cases[] = {
      {0, "^read error\n$"},
      {3, "^read error\n$"},
      {WEIGHTS_FILE_BYTES - 4, "^read error\n$"},
      {WEIGHTS_FILE_BYTES + 4, "^assertion failed: values.is_empty\\(\\)\n$"},
  };
  for (const Case& c : cases) {
    const std::string path = write(counting_file(c.bytes));
    const std::string named = "^read error in '" + path + "': " + std::to_string(c.bytes) +
                              " bytes, a weights file holds " + std::to_string(WEIGHTS_FILE_BYTES) + "\n$";
    // EXPECT_EXIT runs the call in a child process, so the loader's exit does not end the test.
    EXPECT_EXIT(load_weights_from(path), testing::ExitedWithCode(1), named) << c.bytes << " bytes";
    const std::string eval = dir_ + "/eval";
    // load_weights() takes no path and reads "eval" from the current directory, so the file needs
    // that name for this check.
    ASSERT_EQ(std::rename(path.c_str(), eval.c_str()), 0);
    // The chdir happens in the child only; the test's own working directory stays as it was.
    EXPECT_EXIT((void)(chdir(dir_.c_str()) == 0 && load_weights()), testing::ExitedWithCode(1), c.engine_message)
        << c.bytes << " bytes";
    // Restores the name recorded in files_, so that TearDown can remove the file.
    ASSERT_EQ(std::rename(eval.c_str(), path.c_str()), 0);
  }
}

TEST_F(LoadTest, UnreadableFileNamesItAndTheSystemError) {
  std::string missing = dir_ + "/eval";
  EXPECT_EXIT(load_weights_from(missing), testing::ExitedWithCode(1),
              "^can't find file '" + missing + "': No such file or directory\n$");
  EXPECT_EXIT(load_weights_from(dir_), testing::ExitedWithCode(1),
              "^can't find file '" + dir_ + "': Is a directory\n$");
}

TEST_F(LoadTest, WriterAndLoaderRoundTrip) {
  Weights* original = new Weights;
  // Views the struct as a flat array, which relies on Weights being WEIGHT_VALUES floats without
  // padding.
  float* values = reinterpret_cast<float*>(original);
  for (std::size_t i = 0; i < WEIGHT_VALUES; ++i) values[i] = float(i) * 0.37f - 1000.0f;

  std::vector<uint8_t> bytes = weights_to_bytes(*original);
  ASSERT_EQ(bytes.size(), WEIGHTS_FILE_BYTES);
  // -1000.0f is C4 7A 00 00, most significant byte first.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<uint8_t>{0xC4, 0x7A, 0x00, 0x00}));

  std::string path = dir_ + "/written";
  // This file does not go through write(), so it is recorded by hand, before writing, to be
  // removed even if a later assertion ends the test.
  files_.push_back(path);
  ASSERT_TRUE(write_weights_file(path, *original));
  const Weights* loaded = load_weights_from(path);
  EXPECT_EQ(std::memcmp(loaded, original, sizeof(Weights)), 0);
  EXPECT_EQ(weights_to_bytes(*loaded), bytes);

  // An unwritable path is reported by the return value, not by ending the process.
  EXPECT_FALSE(write_weights_file(dir_ + "/no/such/dir/eval", *original));
  delete original;
}

TEST(ShippedWeights, LoadCompleteAndFinite) {
  const Weights* w = load_weights_from(std::string(ORVANE_SOURCE_DIR) + "/eval");
  const float* values = reinterpret_cast<const float*>(w);
  std::size_t non_finite = 0;
  // The loader accepts infinities and NaNs as they are, so only this count would reveal one in the
  // real file.
  for (std::size_t i = 0; i < WEIGHT_VALUES; ++i) non_finite += !std::isfinite(values[i]);
  EXPECT_EQ(non_finite, 0u);
  EXPECT_GT(w->material[Queen].mg, w->material[Rook].mg);
  EXPECT_GT(w->material[Rook].mg, w->material[Bishop].mg);
}

}  // namespace

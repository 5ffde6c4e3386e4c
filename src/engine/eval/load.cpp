// The weights file: big-endian float32 values, the sections of Weights in member order.

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/eval/eval.h"
#include "util/fatal.h"
#include "util/file.h"

namespace {

constexpr std::size_t READ_BUFFER_BYTES = 8192;

// Calls visit on every Unit of a table in row-major order (last index fastest).
template <class T, class Visit>
void visit_table(T& table, Visit& visit) {
  if constexpr (std::is_array_v<T>) {
    for (auto& row : table) visit_table(row, visit);
  } else {
    visit(table);
  }
}

// Every value of the record in file order: the Unit sections, then the draw factors.
template <class W, class UnitVisit, class FloatVisit>
void visit_weights(W& w, UnitVisit&& unit, FloatVisit&& value) {
  visit_table(w.material, unit);
  visit_table(w.pst, unit);
  visit_table(w.own_king_pst, unit);
  visit_table(w.opp_king_pst, unit);
  visit_table(w.mobility, unit);
  visit_table(w.xray_mobility, unit);
  visit_table(w.threat, unit);
  visit_table(w.xray_threat, unit);
  visit_table(w.passed_own, unit);
  visit_table(w.passed_opp, unit);
  visit_table(w.pawn, unit);
  visit_table(w.safe_check, unit);
  visit_table(w.king_zone, unit);
  visit_table(w.bishop_pawns, unit);
  visit_table(w.imbalance, unit);
  unit(w.tempo);
  unit(w.scale);
  for (auto& f : w.draw_scale) value(f);
}

// The engine reads one file, "eval", and its messages do not name it. The developer
// tool reads many, so its failures say which file and what is wrong with it.
enum class Messages : uint8_t { Engine, NamingFile };

[[noreturn]] void open_failed(const std::string& path, int error) {
  fatal("can't find file '" + path + "': " + std::strerror(error));
}

// The file's values, floor(length / 4) of them. A file shortened while it is read is a
// read error; any failure the system reports while opening or reading is fatal.
std::vector<float> read_values(const std::string& path, Messages messages) {
  const bool naming = messages == Messages::NamingFile;
  FileReader file;
  if (!file.open(path)) open_failed(path, errno);
  std::optional<uint64_t> length = file.size();
  if (!length) fatal(naming ? "'" + path + "': " + std::strerror(errno) : std::string(std::strerror(errno)));
  std::vector<float> values(static_cast<std::size_t>(*length / 4));

  std::vector<unsigned char> buffer(READ_BUFFER_BYTES);
  std::size_t filled = 0;    // values complete
  std::size_t pending = 0;   // bytes of the next value already read
  unsigned char group[4];
  bool short_file = false;
  while (filled < values.size()) {
    long long got = file.read(buffer.data(), buffer.size());
    if (got < 0) {
      int error = errno;
      file.close();
      open_failed(path, error);
    }
    if (got == 0) {
      short_file = true;
      break;
    }
    for (long long i = 0; i < got && filled < values.size(); ++i) {
      group[pending++] = buffer[i];
      if (pending == 4) {
        uint32_t bits = uint32_t(group[0]) << 24 | uint32_t(group[1]) << 16 |
                        uint32_t(group[2]) << 8 | uint32_t(group[3]);
        values[filled++] = std::bit_cast<float>(bits);
        pending = 0;
      }
    }
  }
  file.close();
  if (short_file) fatal(naming ? "read error in '" + path + "': the file shrank while it was read" : "read error");
  if (naming && values.size() != WEIGHT_VALUES)
    fatal("read error in '" + path + "': " + std::to_string(*length) + " bytes, a weights file holds " +
          std::to_string(WEIGHTS_FILE_BYTES));
  return values;
}

const Weights* load_values(const std::string& path, Messages messages) {
  std::vector<float> values = read_values(path, messages);
  ValueStream stream(values);
  // Owned until it is complete, so that a fatal error that does not end the process (the
  // fuzz target's) leaves nothing behind.
  std::unique_ptr<Weights> weights(new Weights);
  visit_weights(
      *weights, [&](Unit& u) { u = stream.read_unit(); },
      [&](float& f) { f = stream.read_float(); });
  ORVANE_ASSERT(stream.at_end(), "values.is_empty()");
  return weights.release();
}

}  // namespace

const Weights* load_weights_from(const std::string& path) { return load_values(path, Messages::NamingFile); }

const Weights* load_weights() { return load_values("eval", Messages::Engine); }

std::vector<uint8_t> weights_to_bytes(const Weights& weights) {
  std::vector<uint8_t> bytes;
  bytes.reserve(WEIGHTS_FILE_BYTES);
  auto put = [&](float f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(bits >> shift));
  };
  visit_weights(
      weights, [&](const Unit& u) { put(u.mg); put(u.eg); }, put);
  return bytes;
}

bool write_weights_file(const std::string& path, const Weights& weights) {
  std::vector<uint8_t> bytes = weights_to_bytes(weights);
  std::FILE* file = open_file(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

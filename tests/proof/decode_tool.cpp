// Decodes records with the bridge's UTF-8 decoder, for a differential test against an
// independent implementation. Input: records of a 4-byte little-endian length and that
// many bytes. Output, per record: the lossy decoding of the whole record, then how many
// bytes decode_utf8_prefix consumed and the text it gave, each text length-prefixed,
// then the length of the record's well-formed prefix.
// Usage: decode_tool INPUT OUTPUT
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "text/utf8.h"

namespace {

std::uint32_t read_u32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
  return value;
}

void write_u32(std::string& out, std::size_t value) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  for (std::size_t at = 0; at + 4 <= data.size();) {
    const std::uint32_t length = read_u32(data, at);
    at += 4;
    if (at + length > data.size()) return 3;
    const std::string_view bytes(data.data() + at, length);
    at += length;
    const std::string lossy = ta::decode_utf8_lossy(bytes);
    write_u32(out, lossy.size());
    out += lossy;
    std::string prefix;
    const std::size_t consumed = ta::decode_utf8_prefix(bytes, prefix);
    write_u32(out, consumed);
    write_u32(out, prefix.size());
    out += prefix;
    write_u32(out, ta::well_formed_prefix(bytes));
  }
  std::ofstream(argv[2], std::ios::binary) << out;
  return 0;
}

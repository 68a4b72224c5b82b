// Expected output in the trace format, for comparing with what a run emitted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::test {

using Lines = std::vector<std::string>;

inline std::string Hex(const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  char line[96];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

// A text property: the tag, the character set, one SOEmitChar per code, the close.
inline Lines TextLines(uint32_t id, uint32_t charSet, const std::vector<uint32_t>& codes) {
  Lines lines = {Hex("SOOpenTag a0010004 %x %x", id, id), Hex("SOCharSet %x", charSet)};
  for (const uint32_t code : codes) {
    lines.push_back(Hex("SOEmitChar %x", code));
  }
  lines.push_back(Hex("SOCloseTag a0010004 %x", id));
  return lines;
}

// The character codes of text whose bytes are each one character.
inline std::vector<uint32_t> Codes(std::string_view bytes) {
  std::vector<uint32_t> codes;
  for (const char c : bytes) {
    codes.push_back(static_cast<uint8_t>(c));
  }
  return codes;
}

// A numeric property of field tag `field`: thirteen numeric display codes and the integer.
inline Lines NumericLines(uint32_t id, uint32_t field, uint32_t value) {
  Lines lines = {Hex("SOOpenTag a0010004 %x %x", id, id), Hex("SOOpenTag a0100000 %x -", field)};
  lines.insert(lines.end(), 13, "SOEmitCode 101");
  lines.push_back(Hex("SOCloseTag a0100000 %x", field));
  lines.push_back(Hex("SOFieldRef 2 0 %x", field));
  lines.push_back(Hex("SOFieldValue 1 0 %x 0 0", value));
  lines.push_back(Hex("SOCloseTag a0010004 %x", id));
  return lines;
}

// The date property of one field, the double's two words low first in the value record.
inline Lines DateLines(uint32_t field, double days) {
  uint32_t words[2];
  std::memcpy(words, &days, sizeof days);
  return {"SOOpenTag a0010004 ab ab",
          "SOSectionInfo 54 24df61 0 0",
          Hex("SOOpenTag a0100000 %x -", field),
          "SOEmitCode 124",
          "SOEmitCode 130",
          "SOEmitCode 122",
          "SOEmitCode 130",
          "SOEmitCode 127",
          "SOEmitChar 20",
          "SOEmitCode 132",
          "SOEmitCode 129",
          "SOEmitCode 131",
          "SOEmitCode 12b",
          "SOEmitCode 131",
          "SOEmitCode 12d",
          Hex("SOCloseTag a0100000 %x", field),
          Hex("SOFieldRef 2 0 %x", field),
          Hex("SOFieldValue 4 0 %x %x 0", words[0], words[1]),
          "SOCloseTag a0010004 ab"};
}

inline Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace kelmo::test

// docs/host.md tells hosts the offsets and sizes of the records they share with the filter; its
// tables must be the records this build has, on 32 bits (the Windows DLL) as on 64.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame/filter.h"
#include "input/local_stream.h"

#ifndef KELMO_DOCS
#error "KELMO_DOCS must name the docs folder"
#endif

namespace kelmo::test {
namespace {

constexpr bool kThirtyTwoBits = sizeof(void*) == 4;

std::string HostDoc() {
  std::ifstream in(std::string(KELMO_DOCS) + "/host.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rows of the first table after the heading that starts with `heading`, as cells.
std::vector<std::vector<std::string>> TableAfter(const std::string& doc,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  const size_t at = doc.find("\n" + heading);
  if (at == std::string::npos) {
    return rows;
  }
  std::istringstream lines(doc.substr(at + 1));
  std::string line;
  std::getline(lines, line);  // the heading
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.rfind("|", 0) != 0) {
      if (inTable) {
        break;
      }
      continue;
    }
    inTable = true;
    if (line.rfind("|---", 0) == 0) {
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream cellStream(line.substr(1));
    std::string cell;
    while (std::getline(cellStream, cell, '|')) {
      cells.push_back(std::regex_replace(cell, std::regex("^ +| +$"), ""));
    }
    rows.push_back(cells);
  }
  if (!rows.empty()) {
    rows.erase(rows.begin());  // the column names
  }
  return rows;
}

// The numbers of a cell: "596, 600" gives {596, 600}.
std::vector<size_t> Numbers(const std::string& cell) {
  std::vector<size_t> numbers;
  const std::regex number("[0-9]+");
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), number);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoul(it->str()));
  }
  return numbers;
}

// The names in backticks of a cell: "`userWord1`, `userWord2`" gives both.
std::vector<std::string> Names(const std::string& cell) {
  std::vector<std::string> names;
  const std::regex name("`([A-Za-z0-9]+)`");
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

TEST(HostDocument, InstanceRecordTableIsThisBuildsLayout) {
  const std::map<std::string, size_t> actual = {
      {"stream", offsetof(FilterProc, stream)},
      {"streamLength", offsetof(FilterProc, streamLength)},
      {"saveData", offsetof(FilterProc, saveData)},
      {"routines", offsetof(FilterProc, routines)},
      {"userWord1", offsetof(FilterProc, userWord1)},
      {"userWord2", offsetof(FilterProc, userWord2)},
      {"selfRef", offsetof(FilterProc, selfRef)},
      {"movieFeatures", offsetof(FilterProc, movieFeatures)},
      {"chapters", offsetof(FilterProc, chapters)},
      {"library", offsetof(FilterProc, library)},
  };
  std::map<std::string, size_t> documented;
  size_t documentedSize = 0;
  for (const auto& row : TableAfter(HostDoc(), "### `FilterProc`")) {
    ASSERT_EQ(row.size(), 3u);
    const std::vector<size_t> offsets = Numbers(row[kThirtyTwoBits ? 1 : 2]);
    if (row[0] == "size") {
      ASSERT_EQ(offsets.size(), 1u);
      documentedSize = offsets[0];
      continue;
    }
    const std::vector<std::string> names = Names(row[0]);
    ASSERT_EQ(names.size(), offsets.size()) << row[0];
    for (size_t i = 0; i < names.size(); ++i) {
      documented[names[i]] = offsets[i];
    }
  }
  EXPECT_EQ(documented, actual);
  EXPECT_EQ(documentedSize, sizeof(FilterProc));
}

TEST(HostDocument, FileSlotsOpenRecordAndTableSizesAreThisBuilds) {
  const std::string doc = HostDoc();
  const std::map<size_t, size_t> actualSlots = {
      {0, offsetof(HostFile, slot0)},  {1, offsetof(HostFile, read)},
      {2, offsetof(HostFile, slot2)},  {3, offsetof(HostFile, seek)},
      {4, offsetof(HostFile, tell)},   {5, offsetof(HostFile, getInfo)},
      {6, offsetof(HostFile, slot6)},  {7, offsetof(HostFile, seek64)},
      {8, offsetof(HostFile, tell64)},
  };
  std::map<size_t, size_t> documentedSlots;
  for (const auto& row : TableAfter(doc, "### `HostFile`")) {
    ASSERT_GE(row.size(), 3u);
    documentedSlots[Numbers(row[0]).at(0)] = Numbers(row[kThirtyTwoBits ? 1 : 2]).at(0);
  }
  EXPECT_EQ(documentedSlots, actualSlots);

  const std::vector<size_t> openOffsets = {
      offsetof(HostOpenInfo, formatClass), offsetof(HostOpenInfo, charSet),
      offsetof(HostOpenInfo, hostData), offsetof(HostOpenInfo, formatName)};
  std::vector<size_t> documentedOpen;
  for (const auto& row : TableAfter(doc, "### `HostOpenInfo`")) {
    documentedOpen.push_back(Numbers(row.at(0)).at(0));
  }
  EXPECT_EQ(documentedOpen, openOffsets);

  // "Size: 36 (32), 72 (64)", "36 pointers: 144 bytes (32), 288 (64)", and the memory an
  // instance takes: "`FilterProc` (664 or 1224 bytes), the reader (40 or 56 bytes)".
  const std::pair<const char*, size_t> sizes[] = {
      {"Size: ([0-9]+) \\(32\\), ([0-9]+) \\(64\\)", sizeof(HostFile)},
      {"36 pointers: ([0-9]+) bytes \\(32\\), ([0-9]+) \\(64\\)", sizeof(VwRtns)},
      {"`FilterProc` \\(([0-9]+) or ([0-9]+) bytes\\)", sizeof(FilterProc)},
      {"the\\s+reader \\(([0-9]+) or ([0-9]+) bytes\\)", sizeof(LocalStream)},
  };
  for (const auto& [pattern, size] : sizes) {
    SCOPED_TRACE(pattern);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(doc, match, std::regex(pattern)));
    EXPECT_EQ(std::stoul(match[kThirtyTwoBits ? 1 : 2].str()), size);
  }
}

// The numbers a cell starts with: "24, the size ..." gives {24}, "1705, 1724, 1725" all three,
// "0x12345678" one, "the build date" none.
std::vector<uint64_t> LeadingNumbers(std::string cell) {
  std::vector<uint64_t> numbers;
  const std::regex number("^(0x[0-9a-f]+|[0-9]+)(, )?");
  std::smatch match;
  while (std::regex_search(cell, match, number)) {
    numbers.push_back(std::stoull(match[1].str(), nullptr, 0));
    cell = match.suffix();
  }
  return numbers;
}

// The table of VwGetInfo's answers: each query writes the bytes the table says, the numbers
// given as little-endian values of the width given, the texts with their terminating zero.
TEST(HostDocument, InformationAnswersAreTheFiltersOwn) {
  const auto rows = TableAfter(HostDoc(), "`VwGetInfo(void* answer");
  ASSERT_EQ(rows.size(), 13u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at(0));
    const auto query = static_cast<uint16_t>(std::stoul(row.at(0)));
    // A byte is written when it is the same in two areas filled differently.
    uint8_t zeros[16] = {};
    uint8_t ones[16];
    std::memset(ones, 0xFF, sizeof ones);
    ASSERT_EQ(VwGetInfo(zeros, query), 1u);
    ASSERT_EQ(VwGetInfo(ones, query), 1u);
    size_t written = 0;
    while (written < sizeof zeros && zeros[written] == ones[written]) {
      ++written;
    }
    const std::string& width = row.at(2);
    const std::vector<uint64_t> values = LeadingNumbers(row.at(1));
    if (values.empty()) {  // a text: "12 bytes, the last a zero"
      EXPECT_EQ(written, Numbers(width).at(0));
      ASSERT_GT(written, 0u);
      EXPECT_EQ(zeros[written - 1], 0);
      continue;
    }
    // "16 bits", "32 bits" or "three 16-bit values".
    const size_t each = Numbers(width).at(0) / 8;
    EXPECT_EQ(written, each * values.size());
    EXPECT_EQ(width.rfind("three", 0) == 0, values.size() == 3);
    for (size_t i = 0; i < values.size(); ++i) {
      uint64_t value = 0;
      for (size_t b = 0; b < each; ++b) {
        value |= static_cast<uint64_t>(zeros[i * each + b]) << (8 * b);
      }
      EXPECT_EQ(value, values[i]);
    }
  }
  uint8_t area[16] = {};
  EXPECT_EQ(VwGetInfo(area, 0), 0u);
  EXPECT_EQ(VwGetInfo(area, 14), 0u);
}

}  // namespace
}  // namespace kelmo::test

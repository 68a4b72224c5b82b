/*
 * Drives a document held in memory through the filter and keeps two records of the run: one line
 * per property and one per output call. LineSink is both ends of a loop: the driver hands it
 * calls, it traces them and passes them to its renderer, and the renderer hands finished
 * properties back to the same object. PropertyLine turns those into text, and RunLibraryView moves
 * both lists out once the drive is over.
 */
#include "tests/support/library_run.h"

#include <cstdio>

#include "host/output/labels.h"

namespace kelmo::test {
namespace {

// The fixed three decimals let tests compare whole strings: 1.5 becomes "1.500".
std::string Decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Keeps each property's line, and every call as the trace gives it.
class LineSink final : public host::PropertySink, public host::OutputSink {
 public:
  LineSink() : renderer_(this) {}

  void OnProperty(const host::Property& property) override {
    lines.push_back(PropertyLine(property));
  }
  void Receive(const host::OutputCall& call) override {
    trace.push_back(host::TraceLine(call));
    renderer_.Receive(call);
  }
  void ReceiveChar(uint32_t code, uint32_t user1, uint32_t user2) override {
    OutputSink::ReceiveChar(code, user1, user2);
  }
  void ReceiveLibrary(const LibraryRecord& record, uint32_t user1, uint32_t user2) override {
    OutputSink::ReceiveLibrary(record, user1, user2);  // its trace line
    renderer_.ReceiveLibrary(record, user1, user2);
  }

  std::vector<std::string> lines;
  std::vector<std::string> trace;

 private:
  // Declared last, so the two lists are built before the renderer receives `this` and outlive it.
  host::PropertyRenderer renderer_;
};

}  // namespace

std::string PropertyLine(const host::Property& p) {
  std::string line;
  if (p.track != 0) {
    line.append("#").append(std::to_string(p.track)).append(" ");
  }
  // A library property without a name of its own falls back to the key for its id.
  if (host::IsLibraryProperty(p) && !p.name.empty()) {
    line += p.name;
  } else {
    host::AppendPropertyKey(p.id, &line);
  }
  line += ' ';
  switch (p.type) {
    case host::PropertyType::kText:
      line.append("\"").append(p.text).append("\"");
      break;
    case host::PropertyType::kDate:
      line.append("date ").append(Decimals(p.days));
      break;
    case host::PropertyType::kInteger:
      line += std::to_string(p.integer);
      break;
    case host::PropertyType::kDuration:
    case host::PropertyType::kNumber:
      line += Decimals(p.number[0]);
      break;
    case host::PropertyType::kFlag:
      line += p.integer != 0 ? "yes" : "no";
      break;
    case host::PropertyType::kLocation:
      line.append(Decimals(p.number[0])).append(",").append(Decimals(p.number[1]));
      if (p.hasAltitude) {
        line.append(",").append(Decimals(p.number[2]));
      }
      line.append(" \"").append(p.text).append("\"");
      break;
    case host::PropertyType::kPicture: {
      static const char* const kFormats[] = {"unknown", "jpeg", "png", "bmp", "gif"};
      // The format's value is the index, so the names must stay in the enum's order.
      line.append(kFormats[static_cast<int>(p.pictureFormat)])
          .append(" ")
          .append(std::to_string(p.integer))
          .append("@")
          .append(std::to_string(p.offset));
      break;
    }
  }
  if (p.hasStart) {
    line.append(" @").append(Decimals(p.start));
  }
  // Three letters packed with the first one highest: 0x656E67 gives "eng". Zero means no language.
  if (p.language != 0) {
    line += ' ';
    line += static_cast<char>(p.language >> 16);
    line += static_cast<char>(p.language >> 8);
    line += static_cast<char>(p.language);
  }
  return line;
}

LibraryRun RunLibraryView(const std::vector<uint8_t>& bytes, bool libraryView,
                          host::MemoryFile* file) {
  host::MemoryFile own(bytes.data(), static_cast<int64_t>(bytes.size()));
  // With a caller's file the document is read from that file, and `bytes` plays no part in the
  // run.
  host::MemoryFile* used = file != nullptr ? file : &own;
  LineSink sink;
  host::DocumentOptions options;
  options.libraryView = libraryView;
  LibraryRun run;
  run.result = host::DriveDocument(Entries(), &used->slots, &sink, options);
  run.lines = std::move(sink.lines);
  run.trace = std::move(sink.trace);
  return run;
}

std::vector<std::string> LibraryLines(const std::vector<uint8_t>& bytes, bool hostView) {
  return RunLibraryView(bytes, !hostView).lines;
}

}  // namespace kelmo::test

#include "cli/document.h"

#include <algorithm>
#include <cmath>

#include "cli/formats.h"
#include "cli/identify.h"
#include "host/output/labels.h"

namespace kelmo::cli {
namespace {

constexpr uint32_t kStopAtEveryBreak = 0xFFFFFFFF;

void AppendDiagnostic(std::string_view path, std::string_view reason, std::string* out) {
  out->append("kelmo: ");
  AppendDisplayText(path, out);
  out->append(": ");
  out->append(reason);
  out->push_back('\n');
}

void AppendJsonError(std::string_view path, std::string_view reason, std::string* out) {
  out->append("{\"file\":");
  AppendJsonString(path, out);
  out->append(",\"error\":");
  AppendJsonString(reason, out);
  out->append("}\n");
}

}  // namespace

DocumentReader::DocumentReader(const Options& options, const host::FilterEntries& entries)
    : options_(options),
      entries_(entries),
      renderer_(this),
      labelWidth_(host::WidestPropertyLabel()) {}

bool DocumentReader::Read(std::string_view path, std::string_view inputError, std::string* out,
                          std::string* diagnostics) {
  std::string error(inputError);
  path_.assign(path);
  if (error.empty() && !file_.Open(path_, &error) && error.empty()) {
    error = "cannot be opened";
  }
  std::optional<uint16_t> fileId = options_.fileId;
  if (error.empty() && !fileId.has_value()) {
    bool readable = false;
    fileId = IdentifyFile(&file_.slots, &readable);
    if (!readable) {
      error = "cannot be read";
    } else if (!fileId.has_value()) {
      error = "not a QuickTime or MPEG-4 file";
    }
  }
  if (!error.empty()) {
    file_.Close();
    AppendDiagnostic(path, error, diagnostics);
    if (options_.rendering == Rendering::kJson) {
      AppendJsonError(path, error, out);
    }
    return false;
  }

  host::DocumentOptions document;
  document.fileId = *fileId;
  if (options_.resume) {
    document.stopPattern = kStopAtEveryBreak;
    document.carryState = true;
  }
  properties_.clear();
  propertyCount_ = 0;
  renderer_.Reset();
  host::OutputSink* sink = &renderer_;
  if (options_.rendering == Rendering::kTrace) {
    out->append("file ");
    AppendDisplayText(path, out);
    out->push_back('\n');
    trace_ = out;
    sink = this;
  }
  const uint32_t callsBefore = file_.hostCalls;
  const uint64_t bytesBefore = file_.bytesRead;
  const host::DocumentResult result = host::DriveDocument(entries_, &file_.slots, sink, document);
  trace_ = nullptr;
  file_.Close();
  if (options_.stats) {
    AppendDisplayText(path, diagnostics);
    diagnostics->append(": " + std::to_string(file_.hostCalls - callsBefore) + " host calls, " +
                        std::to_string(file_.bytesRead - bytesBefore) + " bytes read\n");
  }
  const int32_t status = host::DocumentStatus(result);

  switch (options_.rendering) {
    case Rendering::kText:
      AppendDisplayText(path, out);
      out->append(": ");
      if (result.formatName.has_value()) {
        AppendDisplayText(*result.formatName, out);
      } else {
        out->append("(no format name)");
      }
      out->push_back('\n');
      out->append(properties_);
      break;
    case Rendering::kJson:
      out->append("{\"file\":");
      AppendJsonString(path, out);
      out->append(",\"fileId\":");
      AppendUnsigned(*fileId, out);
      out->append(",\"format\":");
      if (result.formatName.has_value()) {
        AppendJsonString(*result.formatName, out);
      } else {
        out->append("null");
      }
      out->append(",\"status\":");
      AppendSigned(status, out);
      out->append(",\"properties\":[");
      out->append(properties_);
      out->append("]}\n");
      break;
    case Rendering::kTrace:
      break;
  }
  if (status != 0) {
    AppendDiagnostic(path, "the filter reported status " + std::to_string(status), diagnostics);
    return false;
  }
  return true;
}

void DocumentReader::Receive(const host::OutputCall& call) {
  host::AppendTraceLine(call, trace_);
  trace_->push_back('\n');
}

void DocumentReader::OnProperty(const host::Property& property) {
  if (options_.rendering == Rendering::kJson) {
    AppendJsonProperty(property);
  } else {
    AppendTextProperty(property);
  }
  ++propertyCount_;
}

void DocumentReader::AppendTextProperty(const host::Property& property) {
  const size_t lineStart = properties_.size();
  properties_.append("  ");
  host::AppendPropertyLabel(property.id, &properties_);
  const size_t labelEnd = lineStart + 2 + labelWidth_;
  properties_.resize(std::max(properties_.size(), labelEnd) + 2, ' ');
  host::CivilTime time;
  switch (property.type) {
    case host::PropertyType::kText:
      AppendDisplayText(property.text, &properties_);
      break;
    case host::PropertyType::kDate:
      if (host::CivilTimeFromDays(property.days, property.dateBase, &time)) {
        AppendPersonTime(time, &properties_);
      } else {
        properties_.append("(no date: ");
        AppendDouble(property.days, &properties_);
        properties_.append(" days)");
      }
      break;
    case host::PropertyType::kInteger:
      AppendUnsigned(property.integer, &properties_);
      break;
  }
  properties_.push_back('\n');
}

void DocumentReader::AppendJsonProperty(const host::Property& property) {
  if (propertyCount_ != 0) {
    properties_.push_back(',');
  }
  properties_.append("{\"id\":");
  AppendUnsigned(property.id, &properties_);
  properties_.append(",\"key\":\"");
  host::AppendPropertyKey(property.id, &properties_);  // snake_case: nothing to escape
  properties_.append("\",\"type\":");
  host::CivilTime time;
  switch (property.type) {
    case host::PropertyType::kText:
      properties_.append("\"text\",\"value\":");
      AppendJsonString(property.text, &properties_);
      break;
    case host::PropertyType::kDate:
      properties_.append("\"date\",\"value\":");
      if (host::CivilTimeFromDays(property.days, property.dateBase, &time)) {
        properties_.push_back('"');
        AppendIsoTime(time, &properties_);
        properties_.append("\",\"days\":");
        AppendDouble(property.days, &properties_);
      } else {
        properties_.append("null,\"days\":");
        if (std::isfinite(property.days)) {
          AppendDouble(property.days, &properties_);
        } else {
          properties_.append("null");
        }
      }
      break;
    case host::PropertyType::kInteger:
      properties_.append("\"integer\",\"value\":");
      AppendUnsigned(property.integer, &properties_);
      break;
  }
  properties_.push_back('}');
}

}  // namespace kelmo::cli

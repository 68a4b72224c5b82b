#include "cli/document.h"

#include <algorithm>
#include <cmath>

#include "api/document.h"
#include "cli/formats.h"
#include "host/output/labels.h"
#include "host/output/render.h"

namespace kelmo::cli {
namespace {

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
    : options_(options), entries_(entries), labelWidth_(host::WidestPropertyLabel()) {
  reading_.file_id = options.fileId.value_or(0);
  reading_.read_in_pieces = options.resume ? 1 : 0;
}

bool DocumentReader::Read(std::string_view path, std::string_view inputError, std::string* out,
                          std::string* diagnostics) {
  std::string error(inputError);
  kelmo_document* document = nullptr;
  if (error.empty()) {
    path_.assign(path);
    document = api::OpenPath(path_.c_str(), &reading_, entries_);
    if (document == nullptr) {
      error = "out of memory";
    } else if (kelmo_error_code(document) != KELMO_OK) {
      error = kelmo_error_message(document);
    }
  }
  if (!error.empty()) {
    kelmo_close(document);
    AppendDiagnostic(path, error, diagnostics);
    if (options_.rendering == Rendering::kJson) {
      AppendJsonError(path, error, out);
    }
    return false;
  }

  properties_.clear();
  propertyCount_ = 0;
  if (options_.rendering == Rendering::kTrace) {
    out->append("file ");
    AppendDisplayText(path, out);
    out->push_back('\n');
    trace_ = out;
    kelmo_read_calls(document, &OnCall, this);
    trace_ = nullptr;
  } else {
    kelmo_read_each(document, &OnProperty, this);
  }
  if (options_.stats) {
    AppendDisplayText(path, diagnostics);
    diagnostics->append(": " + std::to_string(kelmo_host_calls(document)) + " host calls, " +
                        std::to_string(kelmo_bytes_read(document)) + " bytes read\n");
  }
  const int32_t status = kelmo_status(document);
  const uint16_t fileId = kelmo_file_id(document);
  const char* formatName = kelmo_format_name(document);

  switch (options_.rendering) {
    case Rendering::kText:
      AppendDisplayText(path, out);
      out->append(": ");
      if (formatName != nullptr) {
        AppendDisplayText(formatName, out);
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
      AppendUnsigned(fileId, out);
      out->append(",\"format\":");
      if (formatName != nullptr) {
        AppendJsonString(formatName, out);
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
  kelmo_close(document);
  if (status != 0) {
    AppendDiagnostic(path, "the filter reported status " + std::to_string(status), diagnostics);
    return false;
  }
  return true;
}

void DocumentReader::OnCall(const kelmo_call* call, void* reader) {
  host::OutputCall record;
  record.routine = call->routine;
  record.argCount = call->arg_count;
  record.nullArg = call->null_arg;
  std::copy(std::begin(call->args), std::end(call->args), std::begin(record.args));
  std::string* trace = static_cast<DocumentReader*>(reader)->trace_;
  host::AppendTraceLine(record, trace);
  trace->push_back('\n');
}

void DocumentReader::OnProperty(const kelmo_property* property, void* reader) {
  DocumentReader* self = static_cast<DocumentReader*>(reader);
  if (self->options_.rendering == Rendering::kJson) {
    self->AppendJsonProperty(*property);
  } else {
    self->AppendTextProperty(*property);
  }
  ++self->propertyCount_;
}

void DocumentReader::AppendTextProperty(const kelmo_property& property) {
  const size_t lineStart = properties_.size();
  properties_.append("  ");
  properties_.append(property.label);
  const size_t labelEnd = lineStart + 2 + labelWidth_;
  properties_.resize(std::max(properties_.size(), labelEnd) + 2, ' ');
  host::CivilTime time;
  switch (property.type) {
    case KELMO_TEXT:
      AppendDisplayText(std::string_view(property.text, property.text_size), &properties_);
      break;
    case KELMO_DATE:
      if (host::CivilTimeFromDays(property.days, property.base_julian_day, &time)) {
        AppendPersonTime(time, &properties_);
      } else {
        properties_.append("(no date: ");
        AppendDouble(property.days, &properties_);
        properties_.append(" days)");
      }
      break;
    case KELMO_INTEGER:
      AppendUnsigned(property.integer, &properties_);
      break;
  }
  properties_.push_back('\n');
}

void DocumentReader::AppendJsonProperty(const kelmo_property& property) {
  if (propertyCount_ != 0) {
    properties_.push_back(',');
  }
  properties_.append("{\"id\":");
  AppendUnsigned(property.id, &properties_);
  properties_.append(",\"key\":\"");
  properties_.append(property.key);  // snake_case: nothing to escape
  properties_.append("\",\"type\":");
  host::CivilTime time;
  switch (property.type) {
    case KELMO_TEXT:
      properties_.append("\"text\",\"value\":");
      AppendJsonString(std::string_view(property.text, property.text_size), &properties_);
      break;
    case KELMO_DATE:
      properties_.append("\"date\",\"value\":");
      if (host::CivilTimeFromDays(property.days, property.base_julian_day, &time)) {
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
    case KELMO_INTEGER:
      properties_.append("\"integer\",\"value\":");
      AppendUnsigned(property.integer, &properties_);
      break;
  }
  properties_.push_back('}');
}

}  // namespace kelmo::cli

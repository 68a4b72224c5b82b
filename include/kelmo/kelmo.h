// kelmo for C++: the descriptive metadata of QuickTime and MPEG-4 files, read through the kelmo
// filter. A file that cannot be read gives a Document that says why; nothing here throws for a
// problem with a file (running out of memory throws std::bad_alloc, as the standard library
// does).
//
//   kelmo::Document document = kelmo::Read("movie.mov");
//   if (const kelmo::Property* title = document.Find("title")) std::cout << title->text;
//
// Built over the C interface in kelmo/kelmo_c.h, so the library's binary interface is that of C.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/kelmo_c.h"

namespace kelmo {

enum class PropertyType { kText = KELMO_TEXT, kDate = KELMO_DATE, kInteger = KELMO_INTEGER };

enum class Error {
  kNone = KELMO_OK,
  kCannotOpen = KELMO_ERROR_OPEN,
  kCannotRead = KELMO_ERROR_READ,
  kNotMedia = KELMO_ERROR_FORMAT,
  kFilterFailed = KELMO_ERROR_FILTER,
  kNoInstance = KELMO_ERROR_MEMORY,
};

struct Date {
  double days = 0;             // days from the base day, with the fraction of the day
  uint32_t baseJulianDay = 0;  // the Julian day number the days count from
  // The UTC time to the nearest second; none when the days are not finite or out of range.
  std::optional<std::chrono::sys_seconds> time;
};

struct Property {
  uint32_t id = 0;    // the host's property id (0xbb title, 0xab creation date, ...)
  std::string key;    // snake_case name: "title", "creation_date"
  std::string label;  // for people: "creation date"
  PropertyType type = PropertyType::kText;
  std::string text;  // kText: UTF-8
  uint64_t integer = 0;
  Date date;
};

struct Options {
  uint16_t fileId = 0;        // 0: identify the file by its first bytes; else read it as this id
  bool readInPieces = false;  // stop at every break between top-level atoms and read on
};

struct Document {
  Error error = Error::kNone;
  std::string message;  // what went wrong; empty when read cleanly
  uint16_t fileId = 0;  // 1705 QuickTime movie, 1724 MPEG-4 file; 0 when not identified
  std::optional<std::string> format;  // the format name the filter gave
  int32_t status = 0;                 // the filter's status
  std::string statusText;             // the status in words: "no reader (status 18)"
  std::vector<Property> properties;   // in the order the filter emitted them

  explicit operator bool() const { return error == Error::kNone; }

  // The first property with this key, or null.
  const Property* Find(std::string_view key) const {
    for (const Property& property : properties) {
      if (property.key == key) {
        return &property;
      }
    }
    return nullptr;
  }
};

// A status in words, with its number.
inline std::string StatusText(int32_t status) { return kelmo_status_text(status); }

// The library's version, "1.0.0".
inline std::string Version() { return kelmo_version(); }

namespace detail {

inline Property ToProperty(const kelmo_property& from) {
  Property property;
  property.id = from.id;
  property.key = from.key;
  property.label = from.label;
  property.type = static_cast<PropertyType>(from.type);
  property.text.assign(from.text, from.text_size);
  property.integer = from.integer;
  if (from.type == KELMO_DATE) {
    property.date.days = from.days;
    property.date.baseJulianDay = from.base_julian_day;
    if (from.has_time != 0) {
      property.date.time = std::chrono::sys_seconds(std::chrono::seconds(from.unix_seconds));
    }
  }
  return property;
}

inline kelmo_options ToOptions(const Options& options) {
  kelmo_options c{};
  c.file_id = options.fileId;
  c.read_in_pieces = options.readInPieces ? 1 : 0;
  return c;
}

// Reads an opened document with `read` and fills a Document from it; closes it.
template <typename ReadFn>
Document Finish(kelmo_document* handle, ReadFn&& read) {
  Document document;
  if (handle == nullptr) {
    throw std::bad_alloc();
  }
  if (kelmo_error_code(handle) == KELMO_OK) {
    read(handle, &document);
  }
  document.error = static_cast<Error>(kelmo_error_code(handle));
  document.message = kelmo_error_message(handle);
  document.fileId = kelmo_file_id(handle);
  if (const char* format = kelmo_format_name(handle)) {
    document.format = format;
  }
  document.status = kelmo_status(handle);
  document.statusText = kelmo_status_text(document.status);
  kelmo_close(handle);
  return document;
}

inline void ReadAll(kelmo_document* handle, Document* document) {
  kelmo_read(handle);
  while (const kelmo_property* property = kelmo_next_property(handle)) {
    document->properties.push_back(ToProperty(*property));
  }
}

template <typename OnProperty>
void ReadEach(kelmo_document* handle, OnProperty& onProperty) {
  kelmo_read_each(
      handle,
      [](const kelmo_property* property, void* context) {
        (*static_cast<OnProperty*>(context))(ToProperty(*property));
      },
      &onProperty);
}

}  // namespace detail

// Opens, identifies and reads a file.
inline Document Read(const std::string& path, const Options& options = {}) {
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open(path.c_str(), &c), &detail::ReadAll);
}

// The same over bytes in memory.
inline Document Read(const void* data, size_t size, const Options& options = {}) {
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open_memory(data, size, &c), &detail::ReadAll);
}

// Reads a file and calls onProperty(const Property&) for each property as it completes; the
// Document it gives keeps no properties. onProperty must not throw.
template <typename OnProperty>
Document ReadEach(const std::string& path, OnProperty&& onProperty, const Options& options = {}) {
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open(path.c_str(), &c), [&](kelmo_document* handle, Document*) {
    detail::ReadEach(handle, onProperty);
  });
}

template <typename OnProperty>
Document ReadEach(const void* data, size_t size, OnProperty&& onProperty,
                  const Options& options = {}) {
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open_memory(data, size, &c), [&](kelmo_document* handle, Document*) {
    detail::ReadEach(handle, onProperty);
  });
}

}  // namespace kelmo

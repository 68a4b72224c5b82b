// kelmo for C++: the descriptive metadata of QuickTime and MPEG-4 files, read through the kelmo
// filter. A file that cannot be read gives a Document that says why; nothing here throws for a
// problem with a file. Memory that runs out while a file is read is a result too
// (Error::kOutOfMemory); elsewhere std::bad_alloc is thrown, as the standard library does.
//
//   kelmo::Document document = kelmo::Read("movie.mov");
//   if (const kelmo::Property* title = document.Find("title")) std::cout << title->text;
//
// Built over the C interface in kelmo/kelmo_c.h, so the library's binary interface is that of C;
// C++17 or later.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/kelmo_c.h"

namespace kelmo {

// The host's view has texts, dates and integers; the library's view adds the rest.
enum class PropertyType {
  kText = KELMO_TEXT,
  kDate = KELMO_DATE,
  kInteger = KELMO_INTEGER,
  kDuration = KELMO_DURATION,
  kNumber = KELMO_NUMBER,
  kFlag = KELMO_FLAG,
  kLocation = KELMO_LOCATION,
  kPicture = KELMO_PICTURE,
};

enum class PictureFormat {
  kUnknown = KELMO_PICTURE_UNKNOWN,
  kJpeg = KELMO_PICTURE_JPEG,
  kPng = KELMO_PICTURE_PNG,
  kBmp = KELMO_PICTURE_BMP,
  kGif = KELMO_PICTURE_GIF,
};

enum class Error {
  kNone = KELMO_OK,
  kCannotOpen = KELMO_ERROR_OPEN,
  kCannotRead = KELMO_ERROR_READ,
  kNotMedia = KELMO_ERROR_FORMAT,
  kFilterFailed = KELMO_ERROR_FILTER,
  kOutOfMemory = KELMO_ERROR_MEMORY,
  kBadArgument = KELMO_ERROR_ARGUMENT,
};

// A UTC time to the second (std::chrono::sys_seconds in C++20).
using Seconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

struct Date {
  double days = 0;             // days from the base day, with the fraction of the day
  uint32_t baseJulianDay = 0;  // the Julian day number the days count from
  // The UTC time to the nearest second; none when the days are not finite or out of range.
  std::optional<Seconds> time;
};

struct Location {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  std::optional<double> altitude;  // metres
};

struct Picture {
  PictureFormat format = PictureFormat::kUnknown;
  uint64_t size = 0;    // bytes
  uint64_t offset = 0;  // where its bytes begin in the file
  size_t index = 0;     // its number among the document's pictures, from 0
  std::optional<std::string> bytes;  // with Options::pictures, when they could be read whole
};

struct Property {
  uint32_t id = 0;    // the host's property id (0xbb title, 0xab creation date, ...); 0 for a
                      // property of the library's view
  std::string key;    // snake_case name: "title", "creation_date"; or the file's own name
  std::string label;  // for people: "creation date"
  PropertyType type = PropertyType::kText;
  std::string text;  // kText: UTF-8; kLocation: its ISO 6709 text
  uint64_t integer = 0;  // kInteger; kFlag: 0 or 1; kPicture: its size
  Date date;
  // The library's view:
  uint32_t track = 0;    // the track it belongs to, from 1; 0 for the movie
  std::string language;  // a text's three-letter ISO 639-2 code; empty for none
  double number = 0;     // kDuration: seconds; kNumber: the value
  Location location;     // kLocation
  Picture picture;       // kPicture
  std::optional<double> start;  // a chapter's start time, in seconds
};

struct Options {
  uint16_t fileId = 0;        // 0: identify the file by its first bytes; else read it as this id
  bool readInPieces = false;  // stop at every break between top-level atoms and read on
  bool hostView = false;      // the host's view: exactly what a host that loads the filter gets
  bool pictures = false;      // Read: keep each picture's bytes in its Property
  // What Read keeps of a document at most; past it the document is cut (Document::cut). 0: the
  // defaults, 100 000 properties and 64 MB of text. ReadEach keeps nothing and has no limit.
  uint32_t maxProperties = 0;
  uint32_t maxTextBytes = 0;
};

struct Document {
  Error error = Error::kNone;
  std::string message;  // what went wrong; empty when read cleanly
  uint16_t fileId = 0;  // 1705 QuickTime movie, 1724 MPEG-4 file; 0 when not identified
  std::optional<std::string> format;  // the format name the filter gave
  int32_t status = 0;                 // the filter's status
  std::string statusText;             // the status in words: "no reader (status 18)"
  std::vector<Property> properties;   // in the order the filter emitted them
  // Read kept only the properties before a limit (Options::maxProperties, maxTextBytes); the
  // read itself went on to the end of the file, and `error` tells how it went.
  bool cut = false;
  std::string cutText;  // why, in words: "cut at 100000 properties"; empty when whole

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

// The library's version, "1.1.0".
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
  property.track = from.track;
  for (const char letter : from.language) {
    if (letter == '\0') {
      break;
    }
    property.language.push_back(letter);
  }
  property.number = from.number;
  if (from.has_start != 0) {
    property.start = from.start;
  }
  if (from.type == KELMO_LOCATION) {
    property.text.assign(from.text, from.text_size);
    property.location.latitude = from.latitude;
    property.location.longitude = from.longitude;
    if (from.has_altitude != 0) {
      property.location.altitude = from.altitude;
    }
  }
  if (from.type == KELMO_PICTURE) {
    property.picture.format = static_cast<PictureFormat>(from.picture_format);
    property.picture.size = from.integer;
    property.picture.offset = from.picture_offset;
    property.picture.index = from.picture_index;
  }
  if (from.type == KELMO_DATE) {
    property.date.days = from.days;
    property.date.baseJulianDay = from.base_julian_day;
    if (from.has_time != 0) {
      property.date.time = Seconds(std::chrono::seconds(from.unix_seconds));
    }
  }
  return property;
}

inline kelmo_options ToOptions(const Options& options) {
  kelmo_options c{};
  c.file_id = options.fileId;
  c.read_in_pieces = options.readInPieces ? 1 : 0;
  c.max_properties = options.maxProperties;
  c.max_text_bytes = options.maxTextBytes;
  c.host_view = options.hostView ? 1 : 0;
  return c;
}

struct Closer {
  void operator()(kelmo_document* handle) const { kelmo_close(handle); }
};
using Handle = std::unique_ptr<kelmo_document, Closer>;

// Reads an opened document with `read` and fills a Document from it; closes it, also when
// `read` throws.
template <typename ReadFn>
Document Finish(kelmo_document* opened, ReadFn&& read) {
  const Handle handle(opened);
  if (handle == nullptr) {
    throw std::bad_alloc();
  }
  Document document;
  bool outOfMemory = false;
  if (kelmo_error_code(handle.get()) == KELMO_OK) {
    outOfMemory = read(handle.get(), &document);
  }
  document.error = static_cast<Error>(kelmo_error_code(handle.get()));
  document.message = kelmo_error_message(handle.get());
  if (outOfMemory && document.error == Error::kNone) {
    document.error = Error::kOutOfMemory;
    document.message = "out of memory";
  }
  document.fileId = kelmo_file_id(handle.get());
  if (const char* format = kelmo_format_name(handle.get())) {
    document.format = format;
  }
  document.status = kelmo_status(handle.get());
  document.statusText = kelmo_status_text(document.status);
  document.cut = kelmo_cut(handle.get()) != KELMO_WHOLE;
  document.cutText = kelmo_cut_message(handle.get());
  return document;
}

// The picture's bytes from the open document, when they can be read whole.
inline void ReadPictureBytes(kelmo_document* handle, Picture* picture) {
  if (picture->size > SIZE_MAX) {
    return;
  }
  std::string bytes(static_cast<size_t>(picture->size), '\0');
  if (kelmo_picture(handle, picture->index, bytes.data(), bytes.size()) == bytes.size() &&
      (!bytes.empty() || picture->size == 0)) {
    picture->bytes = std::move(bytes);
  }
}

inline bool ReadAll(kelmo_document* handle, Document* document, bool pictures) {
  kelmo_read(handle);
  while (const kelmo_property* property = kelmo_next_property(handle)) {
    document->properties.push_back(ToProperty(*property));
    if (pictures && property->type == KELMO_PICTURE) {
      ReadPictureBytes(handle, &document->properties.back().picture);
    }
  }
  return false;
}

// Calls onProperty per property through the C interface, which no exception may cross: memory
// that runs out in the call ends the calls and is the document's result; any other exception
// ends them and is thrown again once the read is over. Gives whether memory ran out.
template <typename OnProperty>
bool ReadEach(kelmo_document* handle, OnProperty& onProperty) {
  struct Context {
    OnProperty* onProperty;
    bool outOfMemory;
    std::exception_ptr failure;
  } context{&onProperty, false, nullptr};
  kelmo_read_each(
      handle,
      [](const kelmo_property* property, void* raw) {
        Context* state = static_cast<Context*>(raw);
        if (state->outOfMemory || state->failure) {
          return;
        }
        try {
          (*state->onProperty)(ToProperty(*property));
        } catch (const std::bad_alloc&) {
          state->outOfMemory = true;
        } catch (...) {
          state->failure = std::current_exception();
        }
      },
      &context);
  if (context.failure) {
    std::rethrow_exception(context.failure);
  }
  return context.outOfMemory;
}

// A path with a NUL character in it is not opened: the C interface would take the path only
// up to the NUL, which names another file.
inline bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

inline Document PathWithNul() {
  Document document;
  document.error = Error::kCannotOpen;
  document.message = "embedded null byte";
  document.statusText = kelmo_status_text(0);
  return document;
}

}  // namespace detail

// Opens, identifies and reads a file.
inline Document Read(const std::string& path, const Options& options = {}) {
  if (detail::HoldsNul(path)) {
    return detail::PathWithNul();
  }
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open(path.c_str(), &c), [&](kelmo_document* handle, Document* d) {
    return detail::ReadAll(handle, d, options.pictures);
  });
}

// The same over bytes in memory.
inline Document Read(const void* data, size_t size, const Options& options = {}) {
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open_memory(data, size, &c), [&](kelmo_document* handle,
                                                               Document* d) {
    return detail::ReadAll(handle, d, options.pictures);
  });
}

// Reads a file and calls onProperty(const Property&) for each property as it completes; the
// Document it gives keeps no properties. An exception from onProperty ends the calls; the
// document is closed and the exception thrown again, std::bad_alloc excepted, which gives
// Error::kOutOfMemory.
template <typename OnProperty>
Document ReadEach(const std::string& path, OnProperty&& onProperty, const Options& options = {}) {
  if (detail::HoldsNul(path)) {
    return detail::PathWithNul();
  }
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open(path.c_str(), &c), [&](kelmo_document* handle, Document*) {
    return detail::ReadEach(handle, onProperty);
  });
}

template <typename OnProperty>
Document ReadEach(const void* data, size_t size, OnProperty&& onProperty,
                  const Options& options = {}) {
  const kelmo_options c = detail::ToOptions(options);
  return detail::Finish(kelmo_open_memory(data, size, &c), [&](kelmo_document* handle, Document*) {
    return detail::ReadEach(handle, onProperty);
  });
}

// One input of Walk: a file to read (error empty), or a path that gave no file, with the
// reason.
struct Input {
  std::string path;
  std::string error;
};

// The inputs that `kelmo PATHS...` reads, in its order, by the command's own walk (kelmo_walk):
// a path that is no directory as it stands, a directory as the media files below it. A path
// that holds a NUL character gives itself with the error "embedded null byte". Throws
// std::bad_alloc when memory runs out.
inline std::vector<Input> Walk(const std::vector<std::string>& paths) {
  struct Found {
    std::vector<Input> inputs;
    bool full = false;
  } found;
  const kelmo_walk_fn take = [](const char* path, const char* error, void* context) {
    Found* const into = static_cast<Found*>(context);
    try {
      into->inputs.push_back({path, error != nullptr ? error : ""});
    } catch (const std::bad_alloc&) {
      into->full = true;  // no exception may pass through the library
    }
  };
  for (const std::string& path : paths) {
    if (detail::HoldsNul(path)) {
      found.inputs.push_back({path, "embedded null byte"});
      continue;
    }
    const char* const one = path.c_str();
    if (kelmo_walk(&one, 1, take, &found) == KELMO_ERROR_MEMORY || found.full) {
      throw std::bad_alloc();
    }
  }
  return found.inputs;
}

}  // namespace kelmo

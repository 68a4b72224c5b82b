/* kelmo's C interface: opens a QuickTime or MPEG-4 file (a path, or bytes in memory), identifies
 * it, reads it through the kelmo filter and gives its descriptive metadata as properties in the
 * order the filter emits them. Nothing here raises or aborts for a problem with a file: every
 * call gives a result that says what went wrong.
 *
 * The usual order: kelmo_open, kelmo_read, kelmo_next_property until it gives NULL, kelmo_close.
 * One document is used by one thread at a time; separate documents share nothing and may be read
 * on separate threads at once. Every call takes the NULL that kelmo_open gives when memory runs
 * out, and answers KELMO_ERROR_MEMORY, "out of memory", 0 or NULL. Every call checks its other
 * arguments: a missing callback, path or buffer, or options words that this version does not
 * know, give KELMO_ERROR_ARGUMENT, with the reason in kelmo_error_message. */
#ifndef KELMO_KELMO_C_H
#define KELMO_KELMO_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KELMO_EXPORT
#else
#define KELMO_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What became of a document. */
typedef enum kelmo_error {
  KELMO_OK = 0,           /* read, and the filter reported no failure */
  KELMO_ERROR_OPEN = 1,   /* the path cannot be opened (the message gives the system's reason) */
  KELMO_ERROR_READ = 2,   /* the first bytes cannot be read */
  KELMO_ERROR_FORMAT = 3, /* not a QuickTime or MPEG-4 file */
  KELMO_ERROR_FILTER = 4, /* the filter reported a failing status (kelmo_status) */
  KELMO_ERROR_MEMORY = 5, /* the filter could not create its instance, or memory ran out */
  KELMO_ERROR_ARGUMENT = 6 /* an argument of the call is missing or out of range */
} kelmo_error;

/* What kelmo_read keeps of one document at most, unless kelmo_options says otherwise: no real
 * file comes near either. The calls that hand properties on as they come keep none, and have no
 * such limit. */
#define KELMO_DEFAULT_MAX_PROPERTIES 100000u
#define KELMO_DEFAULT_MAX_TEXT_BYTES (64u * 1024u * 1024u)

/* Whether kelmo_read kept the whole document (kelmo_cut). */
typedef enum kelmo_cut_reason {
  KELMO_WHOLE = 0,         /* every property the filter emitted is kept */
  KELMO_CUT_PROPERTIES = 1, /* the properties stop at the most properties */
  KELMO_CUT_TEXT = 2       /* the properties stop where the next would pass the most text */
} kelmo_cut_reason;

typedef enum kelmo_type {
  KELMO_TEXT = 0,     /* text, in UTF-8 */
  KELMO_DATE = 1,     /* a date: days from a base day, and the UTC time they give */
  KELMO_INTEGER = 2,  /* an unsigned number */
  /* The library's view adds these types (never in the host's view): */
  KELMO_DURATION = 3, /* a length of time: seconds in `number` */
  KELMO_NUMBER = 4,   /* a real number in `number` (a frame rate) */
  KELMO_FLAG = 5,     /* yes or no: `integer` is 1 or 0 */
  KELMO_LOCATION = 6, /* a place: `latitude`, `longitude` (and `altitude` when `has_altitude`)
                         in degrees and metres, its ISO 6709 text in `text` */
  KELMO_PICTURE = 7   /* a picture: `picture_format`, its size in bytes in `integer`, where its
                         bytes lie in `picture_offset`; kelmo_picture gives the bytes */
} kelmo_type;

/* The format of a picture. */
typedef enum kelmo_picture_format {
  KELMO_PICTURE_UNKNOWN = 0,
  KELMO_PICTURE_JPEG = 1,
  KELMO_PICTURE_PNG = 2,
  KELMO_PICTURE_BMP = 3,
  KELMO_PICTURE_GIF = 4
} kelmo_picture_format;

/* One property. Its pointers stay valid until the next property is given or the document is
 * read again or closed. */
typedef struct kelmo_property {
  uint32_t id;       /* the host's property id (0xbb title, 0xab creation date, ...) */
  const char* key;   /* snake_case name ("title"); "property_<hex id>" for an id without one */
  const char* label; /* name for people ("creation date"); "0x<hex id>" for an id without one */
  kelmo_type type;
  const char* text; /* KELMO_TEXT: valid UTF-8, NUL-terminated; "" for the other types */
  size_t text_size; /* KELMO_TEXT: its length in bytes (the text may hold a NUL character) */
  uint64_t integer; /* KELMO_INTEGER: the value */
  double days;      /* KELMO_DATE: days from the base day, with the fraction of the day */
  uint32_t base_julian_day; /* KELMO_DATE: the Julian day number the days count from */
  int has_time;             /* KELMO_DATE: nonzero when unix_seconds holds the date */
  int64_t unix_seconds; /* KELMO_DATE: seconds since 1970-01-01 00:00:00 UTC, to the nearest one */
  int continues;        /* kelmo_read_stream: nonzero when this is a part of a longer text, whose
                           next part comes in the next call */
  /* Since 1.1.0, the library's view (all zero in the host's view). A property of the library's
   * view has the id 0 and a key of its own ("duration", "track_number"), or the name that the
   * file gives it ("com.apple.iTunes:MusicBrainz Album Id", a Keys name, an item's type). */
  uint32_t track;       /* the track it belongs to, 1-based in file order; 0 for the movie */
  char language[4];     /* a text's language as a three-letter ISO 639-2 code; "" for none */
  double number;        /* KELMO_DURATION: seconds; KELMO_NUMBER: the value */
  double latitude;      /* KELMO_LOCATION: degrees, north positive */
  double longitude;     /* KELMO_LOCATION: degrees, east positive */
  double altitude;      /* KELMO_LOCATION: metres, when has_altitude */
  int has_altitude;
  kelmo_picture_format picture_format; /* KELMO_PICTURE */
  uint64_t picture_offset;             /* KELMO_PICTURE: where its bytes begin in the file */
  size_t picture_index;                /* KELMO_PICTURE: its number for kelmo_picture, from 0 */
  int has_start;      /* nonzero for a chapter: its start time is in start */
  double start;       /* a chapter's start time, in seconds */
} kelmo_property;

/* Options of a document. Start from an all-zero record (kelmo_options options = {0}; in C++
 * kelmo_options options{};): the reserved words are room for the options of later versions,
 * which will mean what this version does while they are zero. */
typedef struct kelmo_options {
  uint16_t file_id;   /* 0: identify the file by its first bytes; else read it as this file id */
  int read_in_pieces; /* 1: stop at every break between top-level atoms and copy the filter's
                         state out and back in before reading on, as a host that reads a
                         document in pieces does; the properties are the same. 0: read on */
  uint32_t max_properties; /* kelmo_read keeps at most this many properties; 0: the default,
                              KELMO_DEFAULT_MAX_PROPERTIES */
  uint32_t max_text_bytes; /* and at most this many bytes of text in all; 0: the default,
                              KELMO_DEFAULT_MAX_TEXT_BYTES */
  uint32_t host_view;      /* 1: the host's view, exactly what a host that loads the filter
                              receives; 0: the library's view, which adds the properties the
                              host has no id for (duration, tracks, pictures, ...) (since
                              1.1.0) */
  uint32_t reserved[5];    /* zero */
} kelmo_options;

typedef struct kelmo_document kelmo_document;

/* Opens and identifies a file; options may be NULL. Gives NULL only when memory runs out:
 * a file that cannot be opened or identified, or a NULL path or options words out of range,
 * give a document whose kelmo_error says so. */
KELMO_EXPORT kelmo_document* kelmo_open(const char* path, const kelmo_options* options);
/* The same over the caller's bytes, which must stay valid and unchanged until kelmo_close;
 * data may be NULL only when size is 0. */
KELMO_EXPORT kelmo_document* kelmo_open_memory(const void* data, size_t size,
                                               const kelmo_options* options);

/* Reads the document through the filter and keeps its properties for kelmo_next_property.
 * Gives kelmo_error (KELMO_OK when read cleanly). Reading again starts from the beginning.
 * At most the options' max_properties properties are kept, with at most max_text_bytes bytes
 * of text in all: the properties after that point are not kept, and kelmo_cut says so. */
KELMO_EXPORT int kelmo_read(kelmo_document* document);
/* After kelmo_read: KELMO_WHOLE, or why the properties kept stop short of the document's
 * (kelmo_cut_reason); the read's kelmo_error is unchanged by a cut. */
KELMO_EXPORT int kelmo_cut(const kelmo_document* document);
/* The same in words: "" for a whole document, else "cut at 100000 properties" or
 * "cut at 67108864 bytes of text". */
KELMO_EXPORT const char* kelmo_cut_message(const kelmo_document* document);
/* The next property in emission order, NULL after the last one. */
KELMO_EXPORT const kelmo_property* kelmo_next_property(kelmo_document* document);

/* Reads the document and calls `on_property` (not NULL) once per property as it completes,
 * keeping none. */
typedef void (*kelmo_property_fn)(const kelmo_property* property, void* context);
KELMO_EXPORT int kelmo_read_each(kelmo_document* document, kelmo_property_fn on_property,
                                 void* context);

/* Reads the document and hands it on as it comes, holding no text whole, for callers whose
 * memory must not grow with a document: `on_open` (which may be NULL) once the filter has opened
 * the document, before any property, when kelmo_file_id and kelmo_format_name tell what the
 * open gave; then `on_property` (not NULL) once per property, a text longer than `part_size` bytes
 * (0 for 64 KB) in several calls, each part of whole UTF-8 characters, every one but the last
 * marked `continues`. */
typedef void (*kelmo_open_fn)(const kelmo_document* document, void* context);
KELMO_EXPORT int kelmo_read_stream(kelmo_document* document, size_t part_size,
                                   kelmo_open_fn on_open, kelmo_property_fn on_property,
                                   void* context);

/* One call the filter made to a host output routine, before the two user words. */
typedef struct kelmo_call {
  uint16_t routine; /* the routine's number (1 SOEmitChar, 49 SOOpenTag, ...) */
  uint8_t arg_count;
  uint8_t null_arg; /* the index of an argument that was a null reference, 0xFF for none */
  uint32_t args[6]; /* a tag information reference as its first field, a value record as its
                       three words */
} kelmo_call;
/* Reads the document and calls `on_call` (not NULL) once per output routine call, in order. In
 * the library's view (host_view 0) the records the filter gives the library come among them as
 * routine 0, their arguments the record's call, key, type, language and integer (low, high);
 * with host_view 1 the calls are exactly a host's. */
typedef void (*kelmo_call_fn)(const kelmo_call* call, void* context);
KELMO_EXPORT int kelmo_read_calls(kelmo_document* document, kelmo_call_fn on_call, void* context);

/* What became of the document: after kelmo_open, its opening and identification; after a read,
 * the read's. The message is "" for KELMO_OK. */
KELMO_EXPORT int kelmo_error_code(const kelmo_document* document);
KELMO_EXPORT const char* kelmo_error_message(const kelmo_document* document);
/* The file id it was read as (1705 QuickTime movie, 1724 MPEG-4 file), 0 when none. */
KELMO_EXPORT uint16_t kelmo_file_id(const kelmo_document* document);
/* The format name the filter gave ("MPEG-4 File"), NULL when it gave none. */
KELMO_EXPORT const char* kelmo_format_name(const kelmo_document* document);
/* The filter's status for the document: 0, or the failure it reported last (-1 the host refused
 * a seek or a tell, 9 a malformed atom size or an unknown file id, 18 no reader). */
KELMO_EXPORT int32_t kelmo_status(const kelmo_document* document);
/* A status in words, with its number: "no reader (status 18)". The text lives in static
 * storage; for a status the filter does not report, until the thread's next call. */
KELMO_EXPORT const char* kelmo_status_text(int32_t status);
/* What the last read cost: the calls the filter made to the host file and the bytes it read. */
KELMO_EXPORT uint32_t kelmo_host_calls(const kelmo_document* document);
KELMO_EXPORT uint64_t kelmo_bytes_read(const kelmo_document* document);

/* The bytes of the document's picture number `index` (picture_index of a KELMO_PICTURE property)
 * of its last read in the library's view, read from the file: copies at most `size` of them
 * into `buffer` (which may be NULL with a size of 0) and gives the picture's size in bytes, or
 * 0 when there is no such picture or its bytes cannot be read whole. */
KELMO_EXPORT size_t kelmo_picture(kelmo_document* document, size_t index, void* buffer,
                                  size_t size);

/* Closes the file and frees the document; NULL is allowed. */
KELMO_EXPORT void kelmo_close(kelmo_document* document);

/* One input of a walk: `path` a file to read, with `error` NULL, or a path that gave no file,
 * with the reason. Both are valid until the call returns. */
typedef void (*kelmo_walk_fn)(const char* path, const char* error, void* context);
/* Lists the inputs that `kelmo PATH...` reads, in the order it reads them, and calls `on_input`
 * once for each. A path that is not a directory stands for itself (opening it tells whether it
 * can be read). A directory gives the files below it, at any depth, whose names end in .mov
 * .qt .mp4 .m4a .m4v .m4b .m4p .3gp .3g2 .mj2 or .f4v in any letter case (a name that is the
 * extension alone is not taken), sorted by their paths as whole byte strings; links to files
 * are taken, links to directories are not followed, and anything but regular files is passed
 * over; a directory below it that cannot be read gives its path with the reason. Paths are the system's bytes (not always UTF-8). Gives KELMO_OK,
 * KELMO_ERROR_ARGUMENT for a NULL callback, list (with count nonzero) or path, or
 * KELMO_ERROR_MEMORY, before any call when memory runs out. */
KELMO_EXPORT int kelmo_walk(const char* const* paths, size_t count, kelmo_walk_fn on_input,
                            void* context);

/* The library's version, "1.1.0". */
KELMO_EXPORT const char* kelmo_version(void);

#ifdef __cplusplus
}
#endif

#endif /* KELMO_KELMO_C_H */

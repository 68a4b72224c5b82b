// The records of the library's view, and the language codes its texts carry.
#include <array>
#include <cstring>

#include "frame/filter.h"

namespace {

// Builds one LibraryRecord per event on the stack and passes it to the library's routine, which
// CallLibrary calls without a null check, so callers must first know that the walk is in the
// library's view. A text spans several calls: BeginLibraryText, a character set, the characters,
// then EndLibraryText, with language and start notes sent while the property is open. Where the
// host takes whole records, one record replaces such a sequence. The language functions turn
// 16-bit codes into the three packed letters that AnnotateLanguage sends.
constexpr uint16_t kFirstPackedLanguage = 0x400;
// Unpacked, this value would give 31 three times, which LanguageOfPackedCode rejects as well.
constexpr uint16_t kUnspecifiedLanguage = 0x7FFF;

// Going through uint8_t keeps a signed char from spreading its sign into the higher letters; "eng"
// becomes 0x656E67, the layout LanguageOfPackedCode also returns.
constexpr uint32_t Letters(const char (&code)[4]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2]));
}

// The Macintosh language codes that name a language, as ISO 639-2 codes.
struct MacLanguage {
  uint16_t code;
  char letters[4];
};
// Row order is free, since each row is stored by its code. Codes 95 to 127 have no row and so give
// no language.
constexpr MacLanguage kMacLanguages[] = {
    {0, "eng"}, {1, "fra"}, {2, "deu"}, {3, "ita"}, {4, "nld"}, {5, "swe"}, {6, "spa"}, {7, "dan"},
    {8, "por"}, {9, "nor"}, {10, "heb"}, {11, "jpn"}, {12, "ara"}, {13, "fin"}, {14, "ell"},
    {15, "isl"}, {16, "mlt"}, {17, "tur"}, {18, "hrv"}, {19, "zho"}, {20, "urd"}, {21, "hin"},
    {22, "tha"}, {23, "kor"}, {24, "lit"}, {25, "pol"}, {26, "hun"}, {27, "est"}, {28, "lav"},
    {29, "sme"}, {30, "fao"}, {31, "fas"}, {32, "rus"}, {33, "zho"}, {34, "nld"}, {35, "gle"},
    {36, "sqi"}, {37, "ron"}, {38, "ces"}, {39, "slk"}, {40, "slv"}, {41, "yid"}, {42, "srp"},
    {43, "mkd"}, {44, "bul"}, {45, "ukr"}, {46, "bel"}, {47, "uzb"}, {48, "kaz"}, {49, "aze"},
    {50, "aze"}, {51, "hye"}, {52, "kat"}, {53, "ron"}, {54, "kir"}, {55, "tgk"}, {56, "tuk"},
    {57, "mon"}, {58, "mon"}, {59, "pus"}, {60, "kur"}, {61, "kas"}, {62, "snd"}, {63, "bod"},
    {64, "nep"}, {65, "san"}, {66, "mar"}, {67, "ben"}, {68, "asm"}, {69, "guj"}, {70, "pan"},
    {71, "ori"}, {72, "mal"}, {73, "kan"}, {74, "tam"}, {75, "tel"}, {76, "sin"}, {77, "mya"},
    {78, "khm"}, {79, "lao"}, {80, "vie"}, {81, "ind"}, {82, "tgl"}, {83, "msa"}, {84, "msa"},
    {85, "amh"}, {86, "tir"}, {87, "orm"}, {88, "som"}, {89, "swa"}, {90, "kin"}, {91, "run"},
    {92, "nya"}, {93, "mlg"}, {94, "epo"}, {128, "cym"}, {129, "eus"}, {130, "cat"}, {131, "lat"},
    {132, "que"}, {133, "grn"}, {134, "aym"}, {135, "tat"}, {136, "uig"}, {137, "dzo"},
    {138, "jav"}, {139, "sun"}, {140, "glg"}, {141, "afr"}, {142, "bre"}, {143, "iku"},
    {144, "gla"}, {145, "glv"}, {146, "gle"}, {147, "ton"}, {148, "ell"}, {149, "kal"},
    {150, "aze"},
};

}  // namespace

// The record lives in this frame, so the routine must copy whatever it wants to keep after it
// returns.
void EmitLibraryInteger(FilterProc* proc, uint16_t key, uint64_t value) {
  LibraryRecord record = LibraryValue(key, LibraryType::kInteger);
  record.integer = value;
  CallLibrary(proc, record);
}

void EmitLibraryFlag(FilterProc* proc, uint16_t key, bool value) {
  LibraryRecord record = LibraryValue(key, LibraryType::kFlag);
  record.integer = value ? 1 : 0;
  CallLibrary(proc, record);
}

void EmitLibraryDuration(FilterProc* proc, uint16_t key, double seconds) {
  LibraryRecord record = LibraryValue(key, LibraryType::kDuration);
  record.number[0] = seconds;
  CallLibrary(proc, record);
}

void EmitLibraryNumber(FilterProc* proc, uint16_t key, double value) {
  LibraryRecord record = LibraryValue(key, LibraryType::kNumber);
  record.number[0] = value;
  CallLibrary(proc, record);
}

void BeginLibraryText(FilterProc* proc, uint16_t key, const uint8_t* name, uint32_t nameSize) {
  LibraryRecord record = LibraryValue(key, LibraryType::kText);
  record.call = LibraryCall::kTextBegins;
  record.name = name;
  record.nameSize = nameSize;
  CallLibrary(proc, record);
}

// The closing record carries key 0, so the receiver has to remember which text is open.
void EndLibraryText(FilterProc* proc) {
  LibraryRecord record = LibraryValue(0, LibraryType::kText);
  record.call = LibraryCall::kTextEnds;
  CallLibrary(proc, record);
}

void EmitByteChars(FilterProc* proc, const uint8_t* chars, uint32_t count) {
  const AsciiRunRoutine run = proc->library.asciiRun;
  const BoundRoutine<kSOEmitChar> emitChar = BindRoutine<kSOEmitChar>(proc);
  uint32_t at = 0;
  while (at < count) {
    uint32_t end = at;
    if (run != nullptr) {
      // Subtracting 1 wraps a zero byte to 0xFF, so one comparison rejects both 0 and 0x80 upward.
      // The bytes 41 42 00 43 (hex) go out as a run of two, a single 0 and a run of one.
      while (end < count && static_cast<uint8_t>(chars[end] - 1u) < 0x7Fu) {
        ++end;
      }
    }
    // A run can be non-empty only when the run routine exists, so this test also guards the call.
    // The other branch consumes one byte, so the loop advances either way.
    if (end != at) {
      run(chars + at, end - at, proc->userWord1, proc->userWord2);
      at = end;
    } else {
      emitChar(static_cast<uint32_t>(chars[at++]));
    }
  }
}

void EmitLibraryAscii(FilterProc* proc, uint16_t key, const char* text, uint32_t size) {
  if (proc->library.wholeRecords != 0) {
    LibraryRecord record = LibraryValue(key, LibraryType::kText);
    record.call = LibraryCall::kWholeText;
    record.text = text;
    record.textSize = size;
    CallLibrary(proc, record);
    return;
  }
  BeginLibraryText(proc, key);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  EmitByteChars(proc, reinterpret_cast<const uint8_t*>(text), size);
  EndLibraryText(proc);
}

// On false the caller still has to emit the property through the separate calls. Ids from
// kKeyDuration (0x100) up belong to the library's own keys and are refused, which also makes the
// narrowing to 16 bits lossless.
bool EmitWholeHostInteger(FilterProc* proc, uint32_t propertyId, uint32_t value) {
  if (proc->library.wholeRecords == 0 || propertyId >= kKeyDuration) {
    return false;
  }
  LibraryRecord record = LibraryValue(static_cast<uint16_t>(propertyId), LibraryType::kInteger);
  record.call = LibraryCall::kHostInteger;
  record.integer = value;
  // The counter is part of the resumable state, so it must move here too, or later field tags
  // would be numbered differently in this mode.
  ++proc->saveData.fieldTagCounter;
  CallLibrary(proc, record);
  return true;
}

// Must be called between the opening and the end of a text, as the record has no key of its own. A
// language of 0 sends nothing.
void AnnotateLanguage(FilterProc* proc, uint32_t language) {
  if (language == 0) {
    return;
  }
  LibraryRecord record = LibraryValue(0, LibraryType::kText);
  record.call = LibraryCall::kLanguage;
  record.language = language;
  CallLibrary(proc, record);
}

void AnnotateStart(FilterProc* proc, double seconds) {
  LibraryRecord record = LibraryValue(0, LibraryType::kDuration);
  record.call = LibraryCall::kStart;
  record.number[0] = seconds;
  CallLibrary(proc, record);
}

uint32_t LanguageOfPackedCode(uint16_t code) {
  // Three letters of five bits each, from 1 for 'a' to 26 for 'z'; any other value names none.
  const uint32_t first = (code >> 10) & 0x1Fu;
  const uint32_t second = (code >> 5) & 0x1Fu;
  const uint32_t third = code & 0x1Fu;
  // A letter value of 0 wraps to a huge number when 1 is subtracted, so this rejects 0 as well as
  // 27 to 31.
  if (first - 1u > 25u || second - 1u > 25u || third - 1u > 25u) {
    return 0;
  }
  // Adding 0x60 maps 1 to 'a'. For example 0x15C7 splits into 5, 14 and 7, giving "eng" as
  // 0x656E67; the code's top bit is ignored.
  return (first + 0x60) << 16 | (second + 0x60) << 8 | (third + 0x60);
}

namespace {

// The letters of each Macintosh language code below kMacLanguageLimit, 0 for a code that
// names no language: one look-up.
constexpr uint16_t kMacLanguageLimit = 151;
// Filled at compile time from zeroed entries, so gaps stay 0. A row whose code reaches
// kMacLanguageLimit would fail to compile until the limit is raised.
constexpr std::array<uint32_t, kMacLanguageLimit> kMacLanguageLetters = [] {
  std::array<uint32_t, kMacLanguageLimit> letters{};
  for (const MacLanguage& row : kMacLanguages) {
    letters[row.code] = Letters(row.letters);
  }
  return letters;
}();

}  // namespace

// Code 0 is a real language here, "eng", while codes 151 to 0x3FF lie past the table and give 0.
uint32_t LanguageOfTextItem(uint16_t code) {
  if (code < kFirstPackedLanguage) {
    return code < kMacLanguageLimit ? kMacLanguageLetters[code] : 0;
  }
  return code == kUnspecifiedLanguage ? 0 : LanguageOfPackedCode(code);
}

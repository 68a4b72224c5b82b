// XMP packets: a small scanner of the XML that XMP is written in (elements, attributes,
// namespaces, the predefined entities, character references, CDATA, comments and processing
// instructions) that reads the packet byte by byte through the reader, bounded by its box, and
// sends the properties of the item table's XMP names.
//
// The scanner allocates nothing: its state is one record of fixed size on the stack. A start
// tag with prefixed attributes is read twice, once to take in its namespace declarations
// (which may follow the names they bind) and check that it is whole, then again to resolve
// its attributes' names; a value is read once to find where it ends, then again to be sent,
// so that a value goes out whole or not at all. Every byte is so read at most three times.
// Malformed XML ends the packet quietly: what was sent before stays, the rest gives nothing.
#include <cstring>
#include <initializer_list>

#include "userdata/item_table.h"
#include "userdata/userdata.h"

namespace {

// Sizes of the fixed state. A packet that needs more gives nothing from there on.
constexpr int kMaxDepth = 64;     // elements open at once (XMP nests a dozen deep)
constexpr int kMaxBindings = 64;  // namespace bindings in scope that can matter, see Declare
constexpr int kMaxNamePart = 32;  // bytes kept of a prefix or a local name; longer ones
                                  // resolve to no namespace of the table and match no name
static_assert(kLongestXmpName <= kMaxNamePart);

constexpr int16_t kNoByte = -1;
constexpr uint32_t kNoChar = 0xFFFFFFFF;
constexpr uint32_t kLargestChar = 0x10FFFF;
constexpr uint32_t kLargestHostChar = 0xFFFF;

constexpr uint8_t kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                  0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// The packet's bytes, one ahead: `byte` is the byte at `at`, or kNoByte at the packet's end or
// where the data ends.
struct Cursor {
  LocalStream* stream;
  int64_t at;
  int64_t end;
  int16_t byte;
};

inline void Load(Cursor* c) {
  if (c->at < c->end) {
    const int16_t byte = LocalStreamReadByte(c->stream);
    if (byte >= 0) {
      c->byte = byte;
      return;
    }
    c->end = c->at;  // the host delivers no more: nothing after this is read
  }
  c->byte = kNoByte;
}

inline void Advance(Cursor* c) {
  if (c->byte != kNoByte) {
    ++c->at;
    Load(c);
  }
}

// Back or forward to `target` within the packet, without the host while the buffer holds it.
// A seek that the host refuses ends the packet there.
bool MoveTo(Cursor* c, int64_t target) {
  const bool moved = SeekWithinBuffer(c->stream, target) ||
                     LocalStreamSeek(c->stream, kSeekSet, target) == kStatusDone;
  if (!moved && target < c->end) {
    c->end = target;
  }
  c->at = target;
  Load(c);
  return moved;
}

bool IsSpace(int16_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

bool IsNameByte(int16_t b) {
  return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         b == '_' || b == ':' || b == '-' || b == '.';
}

void SkipSpace(Cursor* c) {
  while (IsSpace(c->byte)) {
    Advance(c);
  }
}

bool Take(Cursor* c, char expected) {
  if (c->byte != static_cast<uint8_t>(expected)) {
    return false;
  }
  Advance(c);
  return true;
}

// A qualified name as read: its hash and length (for matching the end tag), and its prefix
// and local part as far as they are kept.
struct Name {
  uint32_t hash;
  uint32_t length;
  bool hasPrefix;
  int prefixLength;  // kMaxNamePart + 1 when longer than kept
  int localLength;   // likewise
  uint8_t prefix[kMaxNamePart];
  uint8_t local[kMaxNamePart];
};

void KeepByte(uint8_t* part, int* length, uint8_t byte) {
  if (*length < kMaxNamePart) {
    part[*length] = byte;
  }
  if (*length <= kMaxNamePart) {
    ++*length;
  }
}

bool ReadName(Cursor* c, Name* name) {
  name->hash = 2166136261u;
  name->length = 0;
  name->hasPrefix = false;
  name->prefixLength = 0;
  name->localLength = 0;
  while (IsNameByte(c->byte)) {
    const auto byte = static_cast<uint8_t>(c->byte);
    name->hash = (name->hash ^ byte) * 16777619u;
    if (name->length < UINT32_MAX) {
      ++name->length;
    }
    if (byte == ':' && !name->hasPrefix) {
      // What came before the colon was the prefix.
      name->hasPrefix = true;
      name->prefixLength = name->localLength;
      std::memcpy(name->prefix, name->local, sizeof name->local);
      name->localLength = 0;
    } else {
      KeepByte(name->local, &name->localLength, byte);
    }
    Advance(c);
  }
  return name->length > 0;
}

bool PartIs(const uint8_t* part, int length, const char* text) {
  const size_t size = std::strlen(text);
  return static_cast<size_t>(length) == size && std::memcmp(part, text, size) == 0;
}

bool LocalIs(const Name& name, const char* text) {
  return PartIs(name.local, name.localLength, text);
}

// A namespace declaration's attribute: "xmlns" for the default namespace, "xmlns:p" for p.
bool IsDeclaration(const Name& name) {
  return name.hasPrefix ? PartIs(name.prefix, name.prefixLength, "xmlns") : LocalIs(name, "xmlns");
}

// What an element is to the reader, by where it stands.
enum class Role : uint8_t {
  kOutside,      // not yet inside rdf:RDF
  kRdf,          // rdf:RDF
  kDescription,  // an rdf:Description inside rdf:RDF
  kProperty,     // a property of the table, as an element of that description
  kArray,        // rdf:Alt, rdf:Seq or rdf:Bag inside such a property
  kItem,         // rdf:li of that array
  kIgnored,      // anything else, with all it holds
};

enum class ArrayKind : uint8_t { kAlternatives, kSequence, kBag };

struct Element {
  uint32_t nameHash;
  uint32_t nameLength;
  Role role;
  uint8_t bindingMark;  // the bindings in scope before the element's own declarations
};

struct Binding {
  uint8_t prefix[kMaxNamePart];
  uint8_t length;
  XmpNamespace space;
};

struct Scanner {
  FilterProc* proc;
  Cursor cursor;
  int depth;
  int bindingCount;
  Element elements[kMaxDepth];
  Binding bindings[kMaxBindings];

  // The property element being read, its array and its array's item (they nest one in the
  // other, so one of each is open at a time).
  const XmpPropertyRow* property;
  bool propertyText;  // holds text only, so far
  int64_t propertyFrom;
  ArrayKind arrayKind;
  int64_t arrayItems;
  bool arraySent;
  bool firstText;
  int64_t firstFrom;
  int64_t firstTo;
  bool itemText;
  bool itemDefault;  // xml:lang="x-default"
  int64_t itemFrom;
};

XmpNamespace LookUp(const Scanner* s, const uint8_t* prefix, int length) {
  if (length > kMaxNamePart) {
    return XmpNamespace::kOther;
  }
  if (PartIs(prefix, length, "xml")) {
    return XmpNamespace::kXml;
  }
  for (int i = s->bindingCount - 1; i >= 0; --i) {
    const Binding& binding = s->bindings[i];
    if (binding.length == length && std::memcmp(binding.prefix, prefix, length) == 0) {
      return binding.space;
    }
  }
  return XmpNamespace::kOther;
}

// Binds a prefix (length 0: the default namespace) for the element being opened. A binding to
// another URI is kept only where it hides a binding to one of the table's: otherwise the
// prefix resolves to no namespace of the table either way, so the many namespaces that
// editors declare take no room.
bool Declare(Scanner* s, const uint8_t* prefix, int length, XmpNamespace space) {
  if (length > kMaxNamePart ||
      (space == XmpNamespace::kOther && LookUp(s, prefix, length) == XmpNamespace::kOther)) {
    return true;
  }
  if (s->bindingCount == kMaxBindings) {
    return false;
  }
  Binding& binding = s->bindings[s->bindingCount++];
  std::memcpy(binding.prefix, prefix, static_cast<size_t>(length));
  binding.length = static_cast<uint8_t>(length);
  binding.space = space;
  return true;
}

const XmpPropertyRow* FindProperty(XmpNamespace space, const Name& name) {
  return name.localLength <= kMaxNamePart ? FindXmpProperty(space, name.local, name.localLength)
                                          : nullptr;
}

XmpNamespace ElementSpace(const Scanner* s, const Name& name) {
  return LookUp(s, name.prefix, name.hasPrefix ? name.prefixLength : 0);
}

// Attributes without a prefix are in no namespace.
XmpNamespace AttributeSpace(const Scanner* s, const Name& name) {
  return name.hasPrefix ? LookUp(s, name.prefix, name.prefixLength) : XmpNamespace::kOther;
}

// Characters.

// One UTF-8 sequence, as a character or kNoChar for a malformed one: a byte that cannot
// continue the sequence (the shortest form only, no surrogates, nothing past U+10FFFF) ends it
// and is left for the next read, so markup is never taken into a sequence.
uint32_t ReadUtf8(Cursor* c) {
  const auto lead = static_cast<uint8_t>(c->byte);
  Advance(c);
  if (lead < 0x80) {
    return lead;
  }
  int more = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return kNoChar;
  }
  uint32_t value = lead & (0x3Fu >> more);
  for (; more > 0; --more) {
    if (c->byte < low || c->byte > high) {
      return kNoChar;
    }
    value = value << 6 | (static_cast<uint32_t>(c->byte) & 0x3Fu);
    Advance(c);
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

bool IsXmlChar(uint32_t value) {
  return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
         (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= kLargestChar);
}

// A reference after its "&": a character reference or one of the five predefined entities.
// False for any other, or one cut short.
bool ReadReference(Cursor* c, uint32_t* value) {
  Advance(c);  // the "&"
  if (c->byte == '#') {
    Advance(c);
    const bool hex = c->byte == 'x';
    if (hex) {
      Advance(c);
    }
    uint32_t number = 0;
    int digits = 0;
    for (;; ++digits) {
      const int16_t b = c->byte;
      uint32_t digit = 0;
      if (b >= '0' && b <= '9') {
        digit = static_cast<uint32_t>(b - '0');
      } else if (hex && b >= 'a' && b <= 'f') {
        digit = static_cast<uint32_t>(b - 'a' + 10);
      } else if (hex && b >= 'A' && b <= 'F') {
        digit = static_cast<uint32_t>(b - 'A' + 10);
      } else {
        break;
      }
      // Past the largest character the number stays there: leading zeros may be many.
      number = number > kLargestChar ? number : number * (hex ? 16 : 10) + digit;
      Advance(c);
    }
    *value = number;
    return digits > 0 && Take(c, ';') && IsXmlChar(number);
  }
  char entity[5] = {};
  int length = 0;
  while (length < 4 && c->byte >= 'a' && c->byte <= 'z') {
    entity[length++] = static_cast<char>(c->byte);
    Advance(c);
  }
  if (!Take(c, ';')) {
    return false;
  }
  static constexpr struct {
    const char* name;
    uint32_t value;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& known : kEntities) {
    if (std::strcmp(entity, known.name) == 0) {
      *value = known.value;
      return true;
    }
  }
  return false;
}

// Where the characters of a value go: nowhere (the value is only checked), to the host, or
// into a comparison with a few texts.
enum class SinkKind : uint8_t { kCheck, kEmit, kMatch };

struct Sink {
  SinkKind kind;
  bool attribute;  // white space is one space each, as an attribute value's is
  bool afterCr;    // the last byte was a carriage return: a line feed after it is dropped
  // kEmit
  FilterProc* proc;
  bool library;  // the library's view: characters beyond 16 bits as pairs, U+FFFD for malformed
  // kMatch: the namespace URIs, or the one text; bit i stands for the i-th while it still
  // matches the characters that came
  const XmpNamespaceRow* namespaces;
  const char* text;
  uint32_t candidates;
  uint32_t matched;  // characters compared
};

Sink CheckSink() { return {SinkKind::kCheck, true, false, nullptr, false, nullptr, nullptr, 0, 0}; }

Sink EmitSink(FilterProc* proc, bool attribute) {
  return {SinkKind::kEmit, attribute, false, proc, InLibraryView(proc), nullptr, nullptr, 0, 0};
}

Sink MatchNamespaces() {
  return {SinkKind::kMatch,
          true,
          false,
          nullptr,
          false,
          kXmpNamespaces,
          nullptr,
          (1u << kXmpNamespaceCount) - 1,
          0};
}

Sink MatchText(const char* text) {
  return {SinkKind::kMatch, true, false, nullptr, false, nullptr, text, 1, 0};
}

const char* Candidate(const Sink& sink, int i) {
  return sink.namespaces != nullptr ? sink.namespaces[i].uri : sink.text;
}

// The index of the text that the characters matched whole, or -1.
int Matched(const Sink& sink) {
  for (int i = 0; sink.candidates >> i != 0; ++i) {
    if ((sink.candidates >> i & 1u) != 0 && Candidate(sink, i)[sink.matched] == '\0') {
      return i;
    }
  }
  return -1;
}

// The host's view takes one 16-bit unit per character and drops what does not fit and what is
// malformed; the library's keeps the characters beyond U+FFFF as surrogate pairs and gives
// U+FFFD for a malformed sequence, as it does for every other text.
void EmitCharacter(const Sink& sink, uint32_t value) {
  constexpr uint32_t kReplacementChar = 0xFFFD;
  if (value == 0) {
    return;
  }
  if (value == kNoChar) {
    if (sink.library) {
      CallRoutine<kSOEmitChar>(sink.proc, kReplacementChar);
    }
  } else if (value <= kLargestHostChar) {
    CallRoutine<kSOEmitChar>(sink.proc, value);
  } else if (sink.library) {
    const uint32_t offset = value - 0x10000;
    CallRoutine<kSOEmitChar>(sink.proc, 0xD800 + (offset >> 10));
    CallRoutine<kSOEmitChar>(sink.proc, 0xDC00 + (offset & 0x3FF));
  }
}

void Put(Sink* sink, uint32_t value) {
  switch (sink->kind) {
    case SinkKind::kCheck:
      return;
    case SinkKind::kEmit:
      EmitCharacter(*sink, value);
      return;
    case SinkKind::kMatch:
      for (int i = 0; sink->candidates >> i != 0; ++i) {
        if ((sink->candidates >> i & 1u) == 0) {
          continue;
        }
        const char expected = Candidate(*sink, i)[sink->matched];
        if (expected == '\0' || static_cast<uint8_t>(expected) != value) {
          sink->candidates &= ~(1u << i);
        }
      }
      if (sink->matched < UINT32_MAX) {
        ++sink->matched;
      }
      return;
  }
}

// A character of the text as it stands in the file: line ends become one line feed, and in an
// attribute value every white space character becomes a space.
void PutRaw(Sink* sink, uint32_t value) {
  const bool lineFeedAfterCr = value == '\n' && sink->afterCr;
  sink->afterCr = value == '\r';
  if (lineFeedAfterCr) {
    return;
  }
  if (value == '\r') {
    value = '\n';
  }
  if (sink->attribute && (value == '\n' || value == '\t')) {
    value = ' ';
  }
  Put(sink, value);
}

void PutReference(Sink* sink, uint32_t value) {
  sink->afterCr = false;
  Put(sink, value);
}

// An attribute's value after its opening quote, up to and past the closing one.
bool ReadAttributeValue(Cursor* c, int16_t quote, Sink* sink) {
  for (;;) {
    const int16_t b = c->byte;
    if (b == quote) {
      Advance(c);
      return true;
    }
    if (b == kNoByte || b == '<') {
      return false;
    }
    if (b == '&') {
      uint32_t value = 0;
      if (!ReadReference(c, &value)) {
        return false;
      }
      PutReference(sink, value);
    } else {
      PutRaw(sink, ReadUtf8(c));
    }
  }
}

// Past the end of a comment, a processing instruction or a CDATA section: `count` or more of
// `closing` and then ">". Gives false where the packet ends first.
bool SkipPast(Cursor* c, char closing, int count, Sink* sink = nullptr) {
  int run = 0;
  for (;;) {
    const int16_t b = c->byte;
    if (b == kNoByte) {
      return false;
    }
    if (b == '>' && run >= count) {
      // The closing characters before the last `count` were text (in a CDATA section).
      for (; sink != nullptr && run > count; --run) {
        PutRaw(sink, static_cast<uint8_t>(closing));
      }
      Advance(c);
      return true;
    }
    if (b == static_cast<uint8_t>(closing)) {
      ++run;
      Advance(c);
      continue;
    }
    for (; sink != nullptr && run > 0; --run) {
      PutRaw(sink, static_cast<uint8_t>(closing));
    }
    run = 0;
    if (sink != nullptr) {
      PutRaw(sink, ReadUtf8(c));
    } else {
      Advance(c);
    }
  }
}

// After "<!": a comment, or at `inContent` a CDATA section whose text goes to `sink`.
bool ReadDeclaration(Cursor* c, bool inContent, Sink* sink) {
  if (Take(c, '-')) {
    return Take(c, '-') && SkipPast(c, '-', 2);
  }
  if (!inContent || !Take(c, '[')) {
    return false;  // a document type declaration, which XMP has no use for, or junk
  }
  for (const char expected : {'C', 'D', 'A', 'T', 'A', '['}) {
    if (!Take(c, expected)) {
      return false;
    }
  }
  return SkipPast(c, ']', 2, sink);
}

// Sends the text content [from, to), which has been read whole once, as one property.
bool EmitValue(Scanner* s, uint32_t propertyId, int64_t from, int64_t to, int64_t resume) {
  Cursor* c = &s->cursor;
  if (from != to && !MoveTo(c, from)) {
    return false;
  }
  const bool library = InLibraryView(s->proc);
  OpenItemText(s->proc, propertyId, library);
  CallRoutine<kSOCharSet>(s->proc, kCharSetUnicode);
  Sink sink = EmitSink(s->proc, false);
  while (c->at < to && c->byte != kNoByte) {
    if (c->byte == '&') {
      uint32_t value = 0;
      if (!ReadReference(c, &value)) {
        break;
      }
      PutReference(&sink, value);
    } else if (c->byte == '<') {
      Advance(c);
      const bool skipped = Take(c, '?')   ? SkipPast(c, '?', 1)
                           : Take(c, '!') ? ReadDeclaration(c, true, &sink)
                                          : false;
      if (!skipped) {
        break;
      }
    } else {
      PutRaw(&sink, ReadUtf8(c));
    }
  }
  CloseItemText(s->proc, propertyId, library);
  return from == to || MoveTo(c, resume);
}

Role ChildRole(Scanner* s, Role parent, XmpNamespace space, const Name& name) {
  const bool rdf = space == XmpNamespace::kRdf;
  switch (parent) {
    case Role::kOutside:
      return rdf && LocalIs(name, "RDF") ? Role::kRdf : Role::kOutside;
    case Role::kRdf:
      return rdf && LocalIs(name, "Description") ? Role::kDescription : Role::kIgnored;
    case Role::kDescription:
      s->property = FindProperty(space, name);
      return s->property != nullptr ? Role::kProperty : Role::kIgnored;
    case Role::kProperty:
      s->propertyText = false;
      if (rdf && LocalIs(name, "Alt")) {
        s->arrayKind = ArrayKind::kAlternatives;
      } else if (rdf && LocalIs(name, "Seq")) {
        s->arrayKind = ArrayKind::kSequence;
      } else if (rdf && LocalIs(name, "Bag")) {
        s->arrayKind = ArrayKind::kBag;
      } else {
        return Role::kIgnored;
      }
      return Role::kArray;
    case Role::kArray:
      return rdf && LocalIs(name, "li") ? Role::kItem : Role::kIgnored;
    case Role::kItem:
      s->itemText = false;
      return Role::kIgnored;
    case Role::kIgnored:
      return Role::kIgnored;
  }
  return Role::kIgnored;
}

// Whether an attribute of a property or an item leaves its content plain text: a resource, a
// parse type, a node id or a qualifier in another namespace make it something else.
bool KeepsText(XmpNamespace space, const Name& name) {
  if (space == XmpNamespace::kXml) {
    return true;
  }
  return space == XmpNamespace::kRdf && !LocalIs(name, "resource") && !LocalIs(name, "parseType") &&
         !LocalIs(name, "nodeID");
}

Role RoleOf(Scanner* s, const Name& name) {
  const Role parent = s->depth > 0 ? s->elements[s->depth - 1].role : Role::kOutside;
  return ChildRole(s, parent, ElementSpace(s, name), name);
}

// The element whose start tag the reader has just passed: its role, and for a property or an
// item whether its attributes leave it text and where its content begins.
void BeginElement(Scanner* s, Role role, bool keepsText, bool isDefault) {
  s->elements[s->depth].role = role;
  if (role == Role::kProperty) {
    s->propertyText = keepsText;
    s->propertyFrom = s->cursor.at;
  } else if (role == Role::kArray) {
    s->arrayItems = 0;
    s->arraySent = false;
    s->firstText = false;
  } else if (role == Role::kItem) {
    s->itemText = keepsText;
    s->itemDefault = isDefault;
    s->itemFrom = s->cursor.at;
  }
}

bool IsXmlLanguage(const Name& name) {
  return name.hasPrefix && PartIs(name.prefix, name.prefixLength, "xml") && LocalIs(name, "lang");
}

// The second reading of a start tag, from its name: the element's role, and what its
// attributes say or give. The first reading found the tag whole and took its declarations.
bool ResolveStartTag(Scanner* s, bool* selfClosing) {
  Cursor* c = &s->cursor;
  Name name;
  ReadName(c, &name);
  const Role role = RoleOf(s, name);
  bool keepsText = true;
  bool isDefault = false;
  for (;;) {
    SkipSpace(c);
    if (Take(c, '>')) {
      *selfClosing = false;
      break;
    }
    if (Take(c, '/') && Take(c, '>')) {
      *selfClosing = true;
      break;
    }
    Name attribute;
    if (!ReadName(c, &attribute)) {
      return false;
    }
    SkipSpace(c);
    Take(c, '=');
    SkipSpace(c);
    const int16_t quote = c->byte;
    Advance(c);
    const bool declaration = IsDeclaration(attribute);
    const XmpNamespace space = declaration ? XmpNamespace::kOther : AttributeSpace(s, attribute);
    const XmpPropertyRow* row =
        role == Role::kDescription && !declaration ? FindProperty(space, attribute) : nullptr;
    bool read = false;
    if (row != nullptr) {
      const bool library = InLibraryView(s->proc);
      OpenItemText(s->proc, row->propertyId, library);
      CallRoutine<kSOCharSet>(s->proc, kCharSetUnicode);
      Sink sink = EmitSink(s->proc, true);
      read = ReadAttributeValue(c, quote, &sink);
      CloseItemText(s->proc, row->propertyId, library);
    } else if (role == Role::kItem && IsXmlLanguage(attribute)) {
      Sink sink = MatchText("x-default");
      read = ReadAttributeValue(c, quote, &sink);
      isDefault = Matched(sink) == 0;
    } else {
      Sink sink = CheckSink();
      read = ReadAttributeValue(c, quote, &sink);
      keepsText = keepsText && (declaration || KeepsText(space, attribute));
    }
    if (!read) {
      return false;
    }
  }
  BeginElement(s, role, keepsText, isDefault);
  return true;
}

// What closing the innermost element gives: the value of a property, an item, or an array's
// first item. `to` is where its content ends, `resume` where the scan goes on.
bool CloseElement(Scanner* s, int64_t to, int64_t resume) {
  const Element& element = s->elements[s->depth - 1];
  bool ok = true;
  switch (element.role) {
    case Role::kItem:
      if (s->itemText) {
        const uint32_t id = s->property->propertyId;
        if (s->arrayKind == ArrayKind::kAlternatives) {
          if (s->itemDefault && !s->arraySent) {
            ok = EmitValue(s, id, s->itemFrom, to, resume);
            s->arraySent = true;
          } else if (s->arrayItems == 0) {
            s->firstText = true;
            s->firstFrom = s->itemFrom;
            s->firstTo = to;
          }
        } else if (s->property->eachItem || s->arrayItems == 0) {
          ok = EmitValue(s, id, s->itemFrom, to, resume);
        }
      }
      ++s->arrayItems;
      break;
    case Role::kArray:
      if (s->arrayKind == ArrayKind::kAlternatives && !s->arraySent && s->firstText) {
        ok = EmitValue(s, s->property->propertyId, s->firstFrom, s->firstTo, resume);
      }
      break;
    case Role::kProperty:
      if (s->propertyText) {
        ok = EmitValue(s, s->property->propertyId, s->propertyFrom, to, resume);
      }
      break;
    default:
      break;
  }
  s->bindingCount = element.bindingMark;
  --s->depth;
  return ok;
}

// A start tag from its name: read whole with its declarations, then resolved. Only a tag with
// an attribute whose prefix a declaration of the same tag may bind is read a second time.
bool ReadStartTag(Scanner* s) {
  Cursor* c = &s->cursor;
  if (s->depth == kMaxDepth) {
    return false;
  }
  const int64_t nameAt = c->at;
  Element& element = s->elements[s->depth];
  element.bindingMark = static_cast<uint8_t>(s->bindingCount);
  Name name;
  if (!ReadName(c, &name)) {
    return false;
  }
  element.nameHash = name.hash;
  element.nameLength = name.length;
  bool selfClosing = false;
  bool secondReading = false;
  bool keepsText = true;
  bool isDefault = false;
  for (;;) {
    const bool spaced = IsSpace(c->byte);
    SkipSpace(c);
    if (Take(c, '>')) {
      break;
    }
    if (Take(c, '/')) {
      if (!Take(c, '>')) {
        return false;
      }
      selfClosing = true;
      break;
    }
    Name attribute;
    if (!spaced || !ReadName(c, &attribute)) {
      return false;
    }
    SkipSpace(c);
    if (!Take(c, '=')) {
      return false;
    }
    SkipSpace(c);
    const int16_t quote = c->byte;
    if (quote != '"' && quote != '\'') {
      return false;
    }
    Advance(c);
    if (IsDeclaration(attribute)) {
      Sink sink = MatchNamespaces();
      if (!ReadAttributeValue(c, quote, &sink)) {
        return false;
      }
      const int matched = Matched(sink);
      const XmpNamespace space =
          matched >= 0 ? kXmpNamespaces[matched].space : XmpNamespace::kOther;
      if (!Declare(s, attribute.local, attribute.hasPrefix ? attribute.localLength : 0, space)) {
        return false;
      }
    } else if (IsXmlLanguage(attribute)) {
      Sink sink = MatchText("x-default");
      if (!ReadAttributeValue(c, quote, &sink)) {
        return false;
      }
      isDefault = Matched(sink) == 0;
    } else {
      Sink sink = CheckSink();
      if (!ReadAttributeValue(c, quote, &sink)) {
        return false;
      }
      // An attribute in no namespace makes a property no text; one of the "xml" prefix, which
      // nothing rebinds, leaves it text.
      keepsText = keepsText && attribute.hasPrefix;
      secondReading = secondReading || (attribute.hasPrefix &&
                                        !PartIs(attribute.prefix, attribute.prefixLength, "xml"));
    }
  }
  const int64_t tagEnd = c->at;
  if (secondReading) {
    if (!MoveTo(c, nameAt) || !ResolveStartTag(s, &selfClosing) || c->at != tagEnd) {
      return false;
    }
  } else {
    BeginElement(s, RoleOf(s, name), keepsText, isDefault);
  }
  ++s->depth;
  return !selfClosing || CloseElement(s, tagEnd, tagEnd);
}

// An end tag from its name, which must close the innermost element.
bool ReadEndTag(Scanner* s) {
  Cursor* c = &s->cursor;
  const int64_t contentEnd = c->at - 2;  // its "</"
  Name name;
  if (!ReadName(c, &name)) {
    return false;
  }
  SkipSpace(c);
  if (!Take(c, '>') || s->depth == 0) {
    return false;
  }
  const Element& open = s->elements[s->depth - 1];
  if (open.nameHash != name.hash || open.nameLength != name.length) {
    return false;
  }
  return CloseElement(s, contentEnd, c->at);
}

// Text between tags: checked for its references inside an element, passed over before the
// first one.
bool SkipText(Scanner* s) {
  Cursor* c = &s->cursor;
  while (c->byte != '<' && c->byte != kNoByte) {
    if (c->byte == '&' && s->depth > 0) {
      uint32_t value = 0;
      if (!ReadReference(c, &value)) {
        return false;
      }
    } else {
      Advance(c);
    }
  }
  return true;
}

// The packet up to the end of its first element (the "x:xmpmeta" or the "rdf:RDF"); true when
// that element closed. Text before that element (a byte order mark) is passed over.
bool Scan(Scanner* s) {
  Cursor* c = &s->cursor;
  for (;;) {
    if (!SkipText(s) || c->byte == kNoByte) {
      return false;
    }
    Advance(c);  // the "<"
    bool ok = false;
    if (Take(c, '?')) {
      ok = SkipPast(c, '?', 1);
    } else if (Take(c, '!')) {
      ok = ReadDeclaration(c, s->depth > 0, nullptr);
    } else if (Take(c, '/')) {
      ok = ReadEndTag(s);
      if (ok && s->depth == 0) {
        return true;
      }
    } else {
      ok = ReadStartTag(s);
      if (ok && s->depth == 0) {
        return true;  // a first element that closed itself
      }
    }
    if (!ok) {
      return false;
    }
  }
}

}  // namespace

void ReadXmpPacket(FilterProc* proc, int64_t end) {
  Scanner scanner{};
  scanner.proc = proc;
  Cursor& cursor = scanner.cursor;
  cursor.stream = proc->stream;
  cursor.at = LocalStreamTell(proc->stream);
  cursor.end = BoundedEnd(end, proc->streamLength);
  Load(&cursor);
  Scan(&scanner);
}

Status ReadUuidAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  bool xmp = true;
  for (int i = 0; i < 4 && xmp; ++i) {
    uint32_t part = 0;
    xmp = ReadFieldWithin(stream, end, &part) && part == BigEndianDword(kXmpUuid + 4 * i);
  }
  if (xmp) {
    ReadXmpPacket(proc, end);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

// The metadata box: its handler says how its item lists name their items, a Keys box gives
// the names, item lists are read, every other child is passed over.
#include "itemlist/itemlist.h"

namespace {

constexpr int64_t kVersionFlagsSize = 4;
// Handler reference: version and flags and the component type come before the handler type.
constexpr int64_t kHandlerTypeAt = 8;
constexpr uint32_t kKeysHandler = FourCC("mdta");

// The handler type of a "hdlr" child, or 0 when it does not lie within the atom.
uint32_t ReadHandlerType(LocalStream* stream, int64_t end) {
  uint32_t type = 0;
  return ReadFieldAt(stream, AddPosition(LocalStreamTell(stream), kHandlerTypeAt), end, &type)
             ? type
             : 0;
}

}  // namespace

Status ReadMetaAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  // QuickTime writes the box without version and flags: its body then opens with a child, the
  // handler reference, whose type stands where the ISO form has the first child's size. Where
  // the library's host's buffer holds the two words, they are looked at in memory, the reader
  // placed where the seeks would leave it.
  Status status = kStatusDone;
  const int64_t words = AddPosition(body, 2 * kVersionFlagsSize);
  if (const uint8_t* held = SpanWithin(body, 2 * kVersionFlagsSize, end)
                                ? HeldBefore(stream, body, words)
                                : nullptr) {
    const bool plainAtom = BigEndianDword(held + kVersionFlagsSize) == FourCC("hdlr");
    PlaceInBuffer(stream, plainAtom ? body : AddPosition(body, kVersionFlagsSize));
  } else {
    status = LocalStreamSeek(stream, kSeekCurrent, kVersionFlagsSize);
    if (status == kStatusDone && FieldWithin(stream, kVersionFlagsSize, end)) {
      const bool plainAtom = LocalStreamReadDword(stream) == FourCC("hdlr");
      status = LocalStreamSeek(stream, kSeekSet,
                               plainAtom ? body : AddPosition(body, kVersionFlagsSize));
    }
  }
  // One forward pass: an item list is read by the handler and the Keys box met before it.
  bool keysHandler = false;
  KeyTable keys;
  keys.count = 0;
  const bool library = InLibraryView(proc);
  LibraryKeyNames names;  // only the count is set before use: nothing is cleared a box
  names.count = 0;
  names.used = 0;
  int64_t position = LocalStreamTell(stream);
  while (status == kStatusDone && position < end && position < proc->streamLength) {
    AtomHeader child;
    Status headerStatus = kStatusDone;
    if (!ReadChildHeaderAt(&child, stream, position, end, HeaderForm::kAtom, &headerStatus) ||
        headerStatus != kStatusDone || child.size == 0) {
      break;
    }
    if (child.type == FourCC("ilst")) {
      ReadItemList(proc, child.end, keysHandler ? &keys : nullptr, library ? &names : nullptr);
      position = LocalStreamTell(stream);
      continue;
    }
    if (child.type == FourCC("hdlr")) {
      keysHandler = ReadHandlerType(stream, child.end) == kKeysHandler;
    } else if (child.type == FourCC("keys")) {
      const int64_t keysBody = LocalStreamTell(stream);
      ReadKeysAtom(proc, child.end, &keys);
      if (library && LocalStreamSeek(stream, kSeekSet, keysBody) == kStatusDone) {
        ReadLibraryKeyNames(proc, child.end, &names);
      }
    }
    status = LocalStreamSeekSet(stream, child.end, &position);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

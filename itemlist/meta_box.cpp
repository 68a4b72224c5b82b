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
  Status status = LocalStreamSeek(stream, kSeekCurrent, kVersionFlagsSize);
  if (status == kStatusDone && FieldWithin(stream, kVersionFlagsSize, end)) {
    // QuickTime writes the box without version and flags: its body then opens with a child,
    // the handler reference, whose type stands where the ISO form has the first child's size.
    const bool plainAtom = LocalStreamReadDword(stream) == FourCC("hdlr");
    status =
        LocalStreamSeek(stream, kSeekSet, plainAtom ? body : AddPosition(body, kVersionFlagsSize));
  }
  // One forward pass: an item list is read by the handler and the Keys box met before it.
  bool keysHandler = false;
  KeyTable keys;
  keys.count = 0;
  const bool library = InLibraryView(proc);
  LibraryKeyNames names;  // only the count is set before use: nothing is cleared a box
  names.count = 0;
  names.used = 0;
  while (status == kStatusDone && WalkGoesOn(proc, end)) {
    AtomHeader child;
    Status headerStatus = kStatusDone;
    if (!ReadChildHeader(&child, stream, end, HeaderForm::kAtom, &headerStatus) ||
        headerStatus != kStatusDone || child.size == 0) {
      break;
    }
    if (child.type == FourCC("ilst")) {
      ReadItemList(proc, child.end, keysHandler ? &keys : nullptr, library ? &names : nullptr);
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
    status = LocalStreamSeek(stream, kSeekSet, child.end);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

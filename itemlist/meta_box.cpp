// The metadata box: item lists are read, every other child is passed over.
#include "itemlist/itemlist.h"

namespace {
constexpr int64_t kVersionFlagsSize = 4;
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
  while (status == kStatusDone && WalkGoesOn(proc, end)) {
    AtomHeader child;
    Status headerStatus = kStatusDone;
    if (!ReadChildHeader(&child, stream, end, HeaderForm::kAtom, &headerStatus) ||
        headerStatus != kStatusDone || child.size == 0) {
      break;
    }
    if (child.type == FourCC("ilst")) {
      ReadItemList(proc, child.end);
    } else {
      status = LocalStreamSeek(stream, kSeekSet, child.end);
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

// The ISO copyright notice: version, flags and language, then one Unicode string.
#include "userdata/userdata.h"

namespace {
constexpr uint32_t kCopyrightProperty = 0xaa;
constexpr int64_t kVersionFlagsLanguageSize = 6;
}  // namespace

void ReadCopyright(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  LocalStreamSeek(stream, kSeekCurrent, kVersionFlagsLanguageSize);
  const int64_t noticeStart = LocalStreamTell(stream);
  OpenPropertyTag(proc, kCopyrightProperty);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  // The notice ends at its first zero or undecodable character.
  EmitUnicodeText(proc, noticeStart, end, InvalidChar::kStop);
  ClosePropertyTag(proc, kCopyrightProperty);
  LocalStreamSeek(stream, kSeekSet, end);
}

// Tells a QuickTime movie from an MPEG-4 file by its first bytes, as a host identifies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "frame/host_file.h"

namespace kelmo::api {

// The file id for the first bytes of a file: "ftyp" with major brand "qt  " 1705, any other
// "ftyp" 1724; else a first atom of a QuickTime type 1705; nothing for anything else.
std::optional<uint16_t> FileIdFor(const uint8_t* head, size_t length);

// Reads the first 12 bytes through the host file's own slots (one read), seeks back to the
// start and identifies them. False in *readable when the file refused the read or the seek.
std::optional<uint16_t> IdentifyFile(HostFile* file, bool* readable);

}  // namespace kelmo::api

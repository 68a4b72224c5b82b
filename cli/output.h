// Standard output as the command writes it: whole writes, and a write that fails ends the
// command, since output that did not arrive must not pass for a clean read.
#pragma once

#include <string_view>

namespace kelmo::cli {

// A standard output that was closed stays closed for the files the command opens: its
// descriptor is taken by one that refuses writes, so the first write reports the fault
// instead of landing in a file that the command opened.
void GuardStandardOutput();

// Writes all of the text to standard output; when the system refuses, says
// "kelmo: write error: REASON" on standard error and ends the command with exit status 1.
// A closed pipe ends the command at once by its signal unless the signal is ignored.
void WriteOut(std::string_view text);

}  // namespace kelmo::cli

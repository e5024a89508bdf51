#pragma once
// The program's entry, behind main.

namespace program {

// Returns after a window-less mode; on the windowed path it never returns.
void run(int argc, char** argv);

}  // namespace program

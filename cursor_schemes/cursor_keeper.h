#pragma once
// The keeper threads that hold an applied cursor scheme in place: the follow-up thread sets the
// same cursors again three times in the first seconds, and the guard thread writes the scheme back
// when Windows resets it. Both end as soon as a newer apply or restore has advanced
// CURSOR_APPLY_GENERATION.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "cursor_schemes/cursor_registry.h"
#include "platform/cursors.h"

namespace cursor_schemes {

using CursorFingerprint = std::array<uint8_t, 32>;

// Starts a detached thread running cursor_followup; nobody waits for it.
void spawn_cursor_followup(CursorValues values, uint64_t generation);
// Starts a detached thread running cursor_guard.
void spawn_cursor_guard(std::string expected_arrow, std::string scheme_name, CursorValues values,
                        uint64_t generation);

// Thread bodies (run on the calling thread; the spawners wrap them).
void cursor_followup(const CursorValues& values, uint64_t generation);
void cursor_guard(const std::string& expected_arrow, const std::string& scheme_name,
                  const CursorValues& values, uint64_t generation);

// SHA-256 of the cursor drawn at 64 x 64 on black (first animation step), or nothing when the
// screen cannot be read.
[[nodiscard]] std::optional<CursorFingerprint> arrow_fingerprint(platform::HCURSOR cursor);

}  // namespace cursor_schemes

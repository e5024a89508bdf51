// The follow-up and guard threads that keep an applied cursor scheme in place.
#include "cursor_schemes/cursor_keeper.h"

#include <fmt/format.h>
#include <chrono>
#include <tuple>
#include <vector>

#include "common/digest.h"
#include "common/text.h"
#include "core/logs.h"
#include "core/startup.h"
#include "platform/clock.h"

namespace cursor_schemes {

namespace {

using namespace std::chrono_literals;

bool generation_moved(uint64_t generation) {
  return CURSOR_APPLY_GENERATION.load() != generation;
}

// The look of the current system arrow; nothing when the arrow cannot be had.
[[nodiscard]] std::optional<CursorFingerprint> current_arrow_fingerprint() {
  auto arrow = platform::LoadCursorW(platform::IDC_ARROW);
  if (!arrow || *arrow == 0) return std::nullopt;
  return arrow_fingerprint(*arrow);
}

// The "Arrow" value as the user's settings hold it; the empty text when it cannot be read.
std::string read_arrow_value() {
  auto key = open_reg_key(platform::Hive::CurrentUser, kCursorsKey, KEY_QUERY_VALUE);
  if (!key) return {};
  return read_reg_string(*key, "Arrow").value_or("");
}

bool same_path_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

// Windows' own reset leaves its default scheme behind: an empty value or a file from the system's
// cursors folder.
bool looks_like_system_reset(const std::string& current) {
  const std::string lower = common::ascii_lower(current);
  return lower.empty() || lower.find("\\cursors\\") != std::string::npos ||
         lower.find("aero_") != std::string::npos;
}

}  // namespace

void spawn_cursor_followup(CursorValues values, uint64_t generation) {
  core::spawn_detached(
      [values = std::move(values), generation] { cursor_followup(values, generation); });
}

void spawn_cursor_guard(std::string expected_arrow, std::string scheme_name, CursorValues values,
                        uint64_t generation) {
  core::spawn_detached(
      [expected_arrow = std::move(expected_arrow), scheme_name = std::move(scheme_name),
       values = std::move(values),
       generation] { cursor_guard(expected_arrow, scheme_name, values, generation); });
}

void cursor_followup(const CursorValues& values, uint64_t generation) {
  static constexpr std::chrono::milliseconds kDelays[] = {900ms, 1700ms, 2600ms};
  for (size_t n = 1; n <= std::size(kDelays); ++n) {
    platform::clock().sleep_for(kDelays[n - 1]);
    std::lock_guard write_lock(cursor_write_mutex());
    if (generation_moved(generation)) return;
    const auto report = apply_system_cursors(values);
    core::diag_log(fmt::format("cursor followup #{}: ok={} fail={}", n, report.ok, report.fail));
  }
}

void cursor_guard(const std::string& expected_arrow, const std::string& scheme_name,
                  const CursorValues& values, uint64_t generation) {
  platform::clock().sleep_for(400ms);
  std::optional<CursorFingerprint> baseline = current_arrow_fingerprint();
  uint32_t streak = 0;

  for (;;) {
    platform::clock().sleep_for(1500ms);
    // Checked and acted on under the lock: a newer apply cannot land in between.
    std::unique_lock write_lock(cursor_write_mutex());
    if (generation_moved(generation)) return;

    const std::string current = read_arrow_value();
    if (same_path_ignoring_ascii_case(expand_env_vars(current), expected_arrow)) {
      // The value is still ours; check that the arrow still looks like it.
      const auto fp = current_arrow_fingerprint();
      if (!baseline) {
        baseline = fp;
        continue;
      }
      if (fp && *fp == *baseline) {
        streak = 0;
        continue;
      }
      const auto report = apply_system_cursors(values);
      ++streak;
      baseline = current_arrow_fingerprint();
      core::diag_log(fmt::format("cursor guard: 检测到指针被重置，已补写 ok={} fail={} (第{}次)",
                                 report.ok, report.fail, streak));
      if (streak > 2) {
        // The corrections do not hold: stop rather than fight whatever keeps changing it.
        core::diag_log("cursor guard: 连续补写后仍对不上，停止守护，避免反复覆盖用户设置");
        return;
      }
      continue;
    }

    if (!looks_like_system_reset(current)) {
      core::diag_log("cursor guard: 检测到外部方案切换，停止守护");
      return;
    }

    // Windows went back to its default scheme: write ours back, let it settle, set it again.
    if (auto key = open_reg_key(platform::Hive::CurrentUser, kCursorsKey, KEY_SET_VALUE)) {
      // Writing back is best effort; the reload below applies whatever was written.
      std::ignore = write_cursor_values(*key, values, scheme_name);
      std::ignore = write_cursor_scheme(scheme_name, values);
    }
    write_lock.unlock();
    platform::clock().sleep_for(1600ms);
    write_lock.lock();
    if (generation_moved(generation)) return;
    const auto report = apply_system_cursors(values);
    core::diag_log(fmt::format("cursor guard: 指针被重置为系统默认，已补回 ok={} fail={}",
                               report.ok, report.fail));
  }
}

std::optional<CursorFingerprint> arrow_fingerprint(platform::HCURSOR cursor) {
  constexpr int kSide = 64;
  const platform::HDC screen = platform::GetDC(0);
  if (!screen) return std::nullopt;
  const platform::HDC mem = platform::CreateCompatibleDC(screen);
  const platform::HBITMAP bitmap = platform::CreateCompatibleBitmap(screen, kSide, kSide);
  const platform::HGDIOBJ old = platform::SelectObject(mem, bitmap);
  // A new bitmap is black already: the fill only makes sure, and a failed one changes nothing.
  std::ignore = platform::PatBlt(mem, 0, 0, kSide, kSide, platform::BLACKNESS);
  // A failed draw leaves the picture black, which still fingerprints.
  std::ignore = platform::DrawIconEx(mem, 0, 0, cursor, kSide, kSide, 0, 0, platform::DI_NORMAL);

  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4, 0);
  platform::BITMAPINFO info{};
  info.bmiHeader.biWidth = kSide;
  info.bmiHeader.biHeight = -kSide;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = platform::BI_RGB;
  const int rows =
      platform::GetDIBits(mem, bitmap, 0, kSide, pixels.data(), &info, platform::DIB_RGB_COLORS);

  if (mem && old) platform::SelectObject(mem, old);
  if (bitmap) platform::DeleteObject(bitmap);
  if (mem) platform::DeleteDC(mem);
  platform::ReleaseDC(0, screen);

  if (rows <= 0) return std::nullopt;
  return common::Sha256::digest(pixels);
}

}  // namespace cursor_schemes

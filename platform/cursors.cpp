// The system cursor table: being filled in; every call fails for now.
#include "platform/cursors.h"

namespace platform {

Result<HCURSOR> LoadImageW(std::string_view, uint32_t, int, int, uint32_t) {
  return os_error(kErrorNotSupported);
}
Result<HCURSOR> LoadCursorW(uint32_t) {
  return os_error(kErrorNotSupported);
}
Result<HCURSOR> CopyIcon(HCURSOR) {
  return os_error(kErrorNotSupported);
}
Status DestroyCursor(HCURSOR) {
  return os_error(kErrorInvalidHandle);
}
Status DestroyIcon(HCURSOR) {
  return os_error(kErrorInvalidHandle);
}
Status SetSystemCursor(HCURSOR, uint32_t) {
  return os_error(kErrorNotSupported);
}
Status SystemParametersInfoW(uint32_t, uint32_t, void*, uint32_t) {
  return os_error(kErrorNotSupported);
}
uint32_t system_cursor_load_size() {
  return 32;
}
std::optional<SystemCursorInfo> system_cursor_info(uint32_t) {
  return std::nullopt;
}
Result<std::vector<CursorFrame>> cursor_frames(HCURSOR) {
  return os_error(kErrorInvalidHandle);
}
HDC GetDC(uintptr_t) {
  return 0;
}
int ReleaseDC(uintptr_t, HDC) {
  return 0;
}
HDC CreateCompatibleDC(HDC) {
  return 0;
}
bool DeleteDC(HDC) {
  return false;
}
HBITMAP CreateCompatibleBitmap(HDC, int, int) {
  return 0;
}
HGDIOBJ SelectObject(HDC, HGDIOBJ) {
  return 0;
}
bool DeleteObject(HGDIOBJ) {
  return false;
}
bool PatBlt(HDC, int, int, int, int, uint32_t) {
  return false;
}
bool DrawIconEx(HDC, int, int, HCURSOR, int, int, uint32_t, uintptr_t, uint32_t) {
  return false;
}
int GetDIBits(HDC, HBITMAP, uint32_t, uint32_t, void*, BITMAPINFO*, uint32_t) {
  return 0;
}

}  // namespace platform

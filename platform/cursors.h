#pragma once
// The system cursor table and the few GDI calls that draw a cursor, under their Windows names.
//
// The table lives in the machine root ("cursors/<id>.cursor", one file per system cursor
// identifier), so every thread and process of the machine sees what SetSystemCursor or a
// SPI_SETCURSORS reload put there; an identifier without a file shows the built-in cursor.
// Cursor and GDI handles are process-local, as on Windows. A failing call answers the Windows
// error code that GetLastError would give.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// Handles: 0 is the null handle.
using HCURSOR = uintptr_t;
using HDC = uintptr_t;
using HBITMAP = uintptr_t;
using HGDIOBJ = uintptr_t;

// System cursor identifiers (OCR_* for SetSystemCursor, IDC_* for LoadCursorW).
enum : uint32_t {
  OCR_NORMAL = 32512,
  OCR_IBEAM = 32513,
  OCR_WAIT = 32514,
  OCR_CROSS = 32515,
  OCR_UP = 32516,
  OCR_SIZENWSE = 32642,
  OCR_SIZENESW = 32643,
  OCR_SIZEWE = 32644,
  OCR_SIZENS = 32645,
  OCR_SIZEALL = 32646,
  OCR_NO = 32648,
  OCR_HAND = 32649,
  OCR_APPSTARTING = 32650,
  OCR_HELP = 32651,
  OCR_PEN = 32631,
  OCR_PIN = 32671,
  OCR_PERSON = 32672,
  IDC_ARROW = OCR_NORMAL,
};

enum : uint32_t {
  IMAGE_BITMAP = 0,
  IMAGE_ICON = 1,
  IMAGE_CURSOR = 2,
  LR_DEFAULTCOLOR = 0,
  LR_LOADFROMFILE = 0x10,
  LR_DEFAULTSIZE = 0x40,
};

enum : uint32_t {
  SPI_SETCURSORS = 0x0057,
  SPIF_UPDATEINIFILE = 0x01,
  SPIF_SENDCHANGE = 0x02,
};

enum : uint32_t {
  DI_MASK = 1,
  DI_IMAGE = 2,
  DI_NORMAL = 3,
  BLACKNESS = 0x00000042,
  WHITENESS = 0x00FF0062,
  BI_RGB = 0,
  DIB_RGB_COLORS = 0,
};

// One picture of a cursor: straight-alpha BGRA rows, top row first.
struct CursorFrame {
  uint32_t width = 0, height = 0;
  uint32_t hotspot_x = 0, hotspot_y = 0;
  std::vector<uint8_t> bgra;  // width * height * 4
};

// LoadImageW(no instance, path, type, cx, cy, flags). Only IMAGE_CURSOR with LR_LOADFROMFILE is
// served: the ".cur" or ".ani" file is parsed and, per frame, the image nearest to cx × cy is
// chosen (cx or cy 0: 32) and scaled to that size when it differs. Errors: the file's (2, 3, 5,
// …), 13 for a file that is not a cursor, 50 for PNG-compressed images (not decoded here), 87 for
// other types or flags.
[[nodiscard]] Result<HCURSOR> LoadImageW(std::string_view path, uint32_t type, int cx, int cy,
                                         uint32_t flags);
// LoadCursorW(no instance, id): the system cursor of that identifier; it always shows the current
// entry of the table, also after a later SetSystemCursor. 1813 for an unknown identifier.
[[nodiscard]] Result<HCURSOR> LoadCursorW(uint32_t id);
// CopyIcon: an independent copy (of a system cursor: of its current look).
[[nodiscard]] Result<HCURSOR> CopyIcon(HCURSOR cursor);
[[nodiscard]] Status DestroyCursor(HCURSOR cursor);
[[nodiscard]] Status DestroyIcon(HCURSOR cursor);
// Makes the cursor the system cursor `id` for the whole machine and destroys the handle (the
// system owns it now). 6 for a bad handle, 87 for an unknown identifier.
[[nodiscard]] Status SetSystemCursor(HCURSOR cursor, uint32_t id);
// SPI_SETCURSORS: reloads every system cursor from HKCU "Control Panel\Cursors" (an empty or
// missing value, or a file that cannot be loaded, gives the built-in cursor) at
// `system_cursor_load_size()`. SPIF_SENDCHANGE broadcasts WM_SETTINGCHANGE. Other actions: 87.
[[nodiscard]] Status SystemParametersInfoW(uint32_t action, uint32_t param, void* pv,
                                           uint32_t win_ini);
// The pixel size a reload loads: "CursorBaseSize" (32..256, 32 when unreadable) times
// "Control Panel\Desktop\WindowMetrics" "AppliedDPI" (96..480, 96 when unreadable) / 96,
// capped at 256.
uint32_t system_cursor_load_size();

// What the table holds for one identifier, for tests and diagnostics.
struct SystemCursorInfo {
  bool builtin = true;              // no cursor was set: the built-in one shows
  std::string source;               // the file it was loaded from (empty for built-in)
  uint32_t size = 0;                // requested load size
  std::vector<CursorFrame> frames;  // animation steps in display order (one for ".cur")
};
// Nothing for unknown ids.
[[nodiscard]] std::optional<SystemCursorInfo> system_cursor_info(uint32_t id);
// The frames a handle holds (a system cursor handle: the table's current entry).
[[nodiscard]] Result<std::vector<CursorFrame>> cursor_frames(HCURSOR cursor);

// GDI: device contexts and 32-bit bitmaps, enough to draw a cursor and read its pixels.
struct BITMAPINFOHEADER {
  uint32_t biSize = sizeof(BITMAPINFOHEADER);
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: top-down rows
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[1] = {0};
};

// GetDC(no window): the screen. 0 on failure.
HDC GetDC(uintptr_t hwnd);
int ReleaseDC(uintptr_t hwnd, HDC dc);
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
// A 32-bit bitmap, all black.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Selects a bitmap into a memory context; answers the previous one (0 on failure).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
bool DeleteObject(HGDIOBJ object);
// BLACKNESS and WHITENESS only.
[[nodiscard]] bool PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop);
// Draws animation step `step` of the cursor, scaled to cx × cy, alpha-blended (DI_NORMAL).
[[nodiscard]] bool DrawIconEx(HDC dc, int x, int y, HCURSOR cursor, int cx, int cy, uint32_t step,
                              uintptr_t brush, uint32_t flags);
// Copies rows of a bitmap as 32-bit BI_RGB pixels (top-down when biHeight is negative);
// answers the rows copied, 0 on failure.
[[nodiscard]] int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits,
                            BITMAPINFO* info, uint32_t usage);

}  // namespace platform

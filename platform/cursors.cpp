// The system cursor table and a small GDI: cursor files are parsed here (".cur" with BMP
// images, RIFF "ACON" ".ani"), the table is one file per identifier under "cursors" in the
// machine root, and device contexts and bitmaps are process-local 32-bit pixel buffers.
#include "platform/cursors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unordered_map>

#include "common/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/internal.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// LoadCursorW answers this for an identifier outside the table below; SetSystemCursor answers
// "invalid parameter" for the same mistake.
constexpr uint32_t kErrorResourceTypeNotFound = 1813;

// The registry value name of every system cursor identifier, as SPI_SETCURSORS reads them.
constexpr std::pair<uint32_t, std::string_view> kSystemCursors[] = {
    {OCR_NORMAL, "Arrow"},
    {OCR_HELP, "Help"},
    {OCR_APPSTARTING, "AppStarting"},
    {OCR_WAIT, "Wait"},
    {OCR_CROSS, "Crosshair"},
    {OCR_IBEAM, "IBeam"},
    {OCR_PEN, "NWPen"},
    {OCR_NO, "No"},
    {OCR_SIZENS, "SizeNS"},
    {OCR_SIZEWE, "SizeWE"},
    {OCR_SIZENWSE, "SizeNWSE"},
    {OCR_SIZENESW, "SizeNESW"},
    {OCR_SIZEALL, "SizeAll"},
    {OCR_UP, "UpArrow"},
    {OCR_HAND, "Hand"},
    {OCR_PIN, "Pin"},
    {OCR_PERSON, "Person"},
};

bool known_id(uint32_t id) {
  for (const auto& [i, name] : kSystemCursors)
    if (i == id) return true;
  return false;
}

// ---- cursor file parsing ----

uint16_t le16(const uint8_t* p) {
  // Reads byte by byte, so p needs no alignment; the caller must have checked that two bytes are
  // there. Bytes 02 01 give 0x0102.
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A BMP (DIB) image of an icon-format file: colour rows bottom-up plus a 1-bit AND mask.
[[nodiscard]] std::optional<CursorFrame> decode_dib(std::span<const uint8_t> d, uint32_t hx,
                                                    uint32_t hy) {
  // The header fields read below end at byte 36, so this one check covers all of them.
  if (d.size() < 40) return std::nullopt;
  uint32_t header = le32(&d[0]);
  int32_t w = int32_t(le32(&d[4]));
  // The stored height counts the colour rows and the mask rows together: a 32-pixel cursor says
  // 64. Hence the test for an even number and the halving below.
  int32_t h2 = int32_t(le32(&d[8]));
  uint16_t bpp = le16(&d[14]);
  uint32_t compression = le32(&d[16]);
  uint32_t colors_used = le32(&d[32]);
  if (header < 40 || header > d.size() || w <= 0 || w > 1024 || h2 <= 0 || h2 % 2 != 0 ||
      h2 / 2 > 1024 || compression != 0)
    return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  uint32_t width = uint32_t(w), height = uint32_t(h2 / 2);
  // Zero colours used means a full palette, such as 256 entries at 8 bits. Deeper images have none
  // here, so their pixels start right after the header.
  size_t palette_n = bpp <= 8 ? (colors_used ? colors_used : (1u << bpp)) : 0;
  size_t palette_at = header;
  size_t xor_at = palette_at + palette_n * 4;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which round up to 4
  // words, or 16 bytes.
  size_t xor_stride = ((size_t(width) * bpp + 31) / 32) * 4;
  size_t and_at = xor_at + xor_stride * height;
  size_t and_stride = ((size_t(width) + 31) / 32) * 4;
  // Comparing by subtraction keeps the test free of overflow. The palette lies before xor_at, so
  // passing this also puts every palette entry inside the data.
  if (xor_at > d.size() || d.size() - xor_at < xor_stride * height) return std::nullopt;
  // The mask may be cut off or absent; the image is then still decoded, just without mask
  // transparency.
  bool has_mask = and_at <= d.size() && d.size() - and_at >= and_stride * height;

  CursorFrame f;
  f.width = width;
  f.height = height;
  f.hotspot_x = hx;
  f.hotspot_y = hy;
  f.bgra.assign(size_t(width) * height * 4, 0);
  bool any_alpha = false;
  for (uint32_t y = 0; y < height; ++y) {
    // Output rows run top first while the file stores the bottom row first, so output row 0 comes
    // from the last stored row.
    const uint8_t* row = &d[xor_at + xor_stride * (height - 1 - y)];
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &f.bgra[(size_t(y) * width + x) * 4];
      if (bpp == 32) {
        std::memcpy(px, row + x * 4, 4);
        // Remembers whether any pixel has alpha. If all are zero, the channel is taken as unused,
        // since the picture would otherwise be wholly invisible.
        any_alpha |= px[3] != 0;
      } else if (bpp == 24) {
        std::memcpy(px, row + x * 3, 3);
        px[3] = 255;
      } else {
        uint32_t bit = x * bpp;
        // Pixels are packed from the high bits down. At 4 bits, x = 2 starts at bit 8 and takes
        // the high half of byte 1 (shift 4); x = 3 takes the low half (shift 0).
        uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past a shortened palette leaves the pixel black instead of reading into the
        // pixel data.
        if (idx < palette_n) std::memcpy(px, &d[palette_at + idx * 4], 3);
        px[3] = 255;
      }
    }
  }
  // Without an alpha channel the AND mask says which pixels are transparent.
  if (bpp == 32 && !any_alpha)
    for (size_t i = 3; i < f.bgra.size(); i += 4) f.bgra[i] = 255;
  // Must come after alpha was set to 255 above, because the mask only clears alpha and leaves the
  // colour. A 32-bit image with real alpha ignores its mask.
  if ((bpp != 32 || !any_alpha) && has_mask) {
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = &d[and_at + and_stride * (height - 1 - y)];
      for (uint32_t x = 0; x < width; ++x)
        if ((row[x / 8] >> (7 - x % 8)) & 1) f.bgra[(size_t(y) * width + x) * 4 + 3] = 0;
    }
  }
  return f;
}

// Nearest-pixel scaling; the hotspot moves with the picture.
CursorFrame scale_frame(const CursorFrame& f, uint32_t w, uint32_t h) {
  // w and h must be at least 1, or w - 1 and h - 1 below would wrap. An equal size returns the
  // frame unchanged, hotspot included.
  if (f.width == w && f.height == h) return f;
  CursorFrame out;
  out.width = w;
  out.height = h;
  // The minimum keeps the hotspot inside the new picture even when the file puts it outside: 100
  // in a 32-pixel image scaled to 64 gives 200, held at 63.
  out.hotspot_x = std::min<uint32_t>(w - 1, uint32_t(uint64_t(f.hotspot_x) * w / f.width));
  out.hotspot_y = std::min<uint32_t>(h - 1, uint32_t(uint64_t(f.hotspot_y) * h / f.height));
  out.bgra.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Rounding down keeps the source position below the source size: going from 32 to 64 pixels,
      // x = 63 reads column 31. The 64-bit product cannot overflow.
      uint32_t sx = uint32_t(uint64_t(x) * f.width / w), sy = uint32_t(uint64_t(y) * f.height / h);
      std::memcpy(&out.bgra[(size_t(y) * w + x) * 4], &f.bgra[(size_t(sy) * f.width + sx) * 4], 4);
    }
  return out;
}

// An icon-format file (".cur" or ".ico"): the image nearest to cx × cy (a larger one on a tie,
// since scaling down looks better), scaled to that size.
[[nodiscard]] Result<CursorFrame> parse_cur(std::span<const uint8_t> d, uint32_t cx, uint32_t cy) {
  // The six-byte header is a zero word, the type (1 icon, 2 cursor) and the number of images.
  if (d.size() < 6 || le16(&d[0]) != 0 || (le16(&d[2]) != 1 && le16(&d[2]) != 2))
    return os_error(kErrorInvalidData);
  bool cursor = le16(&d[2]) == 2;
  uint16_t count = le16(&d[4]);
  // With the whole directory known to be present, the 16-byte entries can be read below without
  // further checks.
  if (count == 0 || d.size() < 6 + size_t(count) * 16) return os_error(kErrorInvalidData);
  int best = -1;
  uint32_t best_d = UINT32_MAX, best_w = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = &d[6 + size_t(i) * 16];
    // The width is one byte, so 256 is stored as 0.
    uint32_t w = e[0] ? e[0] : 256;
    uint32_t dist = w > cx ? w - cx : cx - w;
    // Only widths are compared; cy matters just for the final scaling. For cx = 40, images of 32
    // and 48 are both 8 away and the 48 wins. Of two equal widths the first stays.
    if (dist < best_d || (dist == best_d && w > best_w)) {
      best = i;
      best_d = dist;
      best_w = w;
    }
  }
  const uint8_t* e = &d[6 + size_t(best) * 16];
  uint32_t bytes = le32(&e[8]), offset = le32(&e[12]);
  // Checking the offset first keeps the subtraction from wrapping; adding offset and bytes in 32
  // bits could overflow.
  if (offset > d.size() || d.size() - offset < bytes) return os_error(kErrorInvalidData);
  auto image = d.subspan(offset, bytes);
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  if (image.size() >= 4 && std::memcmp(image.data(), kPng, 4) == 0)
    return os_error(kErrorNotSupported);  // PNG-compressed images: not decoded by the stand-in
  // In a cursor file these two words of the entry are the hotspot. In an icon file they hold
  // planes and bit depth, so an icon gets hotspot 0, 0.
  auto frame = decode_dib(image, cursor ? le16(&e[4]) : 0, cursor ? le16(&e[6]) : 0);
  if (!frame) return os_error(kErrorInvalidData);
  return scale_frame(*frame, cx, cy);
}

// An honest ".ani" keeps its frames in one list at the top of the file; a little nesting is
// tolerated, deeper lists are refused before they can exhaust the stack.
constexpr int kMaxAniListDepth = 4;
// The frames one loaded cursor may hold in all: 64 MiB, like the largest file read. Each
// sequence step is a whole frame at the asked size, so a few bytes of "seq " would otherwise
// ask for gigabytes.
constexpr size_t kMaxAniFrameBytes = size_t(64) << 20;

// A RIFF "ACON" file: its icon-format frames in display order ("seq " when present).
[[nodiscard]] Result<std::vector<CursorFrame>> parse_ani(std::span<const uint8_t> d, uint32_t cx,
                                                         uint32_t cy) {
  // The size stored in bytes 4 to 7 is not consulted; the walk below is bounded by the bytes
  // really present.
  if (d.size() < 12 || std::memcmp(&d[0], "RIFF", 4) != 0 || std::memcmp(&d[8], "ACON", 4) != 0)
    return os_error(kErrorInvalidData);
  // These are views into d, not copies, so the file's bytes must outlive the parsing;
  // load_cursor_file holds them until it returns.
  std::vector<std::span<const uint8_t>> icons;
  std::vector<uint32_t> seq;
  uint32_t steps = 0, flags = 0;
  bool have_header = false;
  // The lambda receives itself as `self` in order to recurse. It answers false for a chunk that
  // overruns its container or a list nested too deep, and either one rejects the whole file.
  auto walk = [&](auto&& self, size_t at, size_t end, int depth) -> bool {
    // Fewer than 8 bytes left cannot hold a chunk header and are ignored, not treated as an error.
    while (at + 8 <= end) {
      uint32_t size = le32(&d[at + 4]);
      if (size > end - at - 8) return false;
      auto body = d.subspan(at + 8, size);
      if (std::memcmp(&d[at], "anih", 4) == 0 && size >= 36) {
        // The size test of 36 covers both fields, the last of which ends at byte 36. A later
        // header chunk would overwrite these values.
        steps = le32(&body[8]);
        flags = le32(&body[32]);
        have_header = true;
      } else if (std::memcmp(&d[at], "seq ", 4) == 0) {
        for (size_t k = 0; k + 4 <= size; k += 4) seq.push_back(le32(&body[k]));
      } else if (std::memcmp(&d[at], "LIST", 4) == 0 && size >= 4 &&
                 std::memcmp(body.data(), "fram", 4) == 0) {
        // The inner walk starts 12 bytes in, past the chunk header and the list type, and ends
        // where this list ends, so its chunks cannot reach outside it. Four levels of lists are
        // entered; a fifth fails.
        if (depth >= kMaxAniListDepth || !self(self, at + 12, at + 8 + size, depth + 1))
          return false;
      } else if (std::memcmp(&d[at], "icon", 4) == 0) {
        icons.push_back(body);
      }
      // Chunks start at even offsets: a 5-byte body is followed by one pad byte, so the step is 8
      // + 5 + 1 = 14.
      at += 8 + size + (size & 1);
    }
    return true;
  };
  // Flag bit 0 says that the frames are icon-format images; without it they would be raw bitmaps,
  // which parse_cur cannot read.
  if (!walk(walk, 12, d.size(), 0) || !have_header || icons.empty() || !(flags & 1))
    return os_error(kErrorInvalidData);
  const size_t frame_bytes = size_t(cx) * cy * 4;
  // At 32 × 32 a frame takes 4096 bytes, so 16384 fit; at 1024 × 1024 only 16 do. The maximum with
  // 1 avoids dividing by zero for an empty size.
  const size_t max_frames = kMaxAniFrameBytes / std::max<size_t>(frame_bytes, 1);
  if (icons.size() > max_frames) return os_error(kErrorInvalidData);
  std::vector<CursorFrame> frames;
  frames.reserve(icons.size());
  for (auto icon : icons) {
    // One unreadable frame fails the whole file. Dropping it instead would shift the later frames
    // and make the sequence's indexes point at the wrong pictures.
    auto f = BC_TRY(parse_cur(icon, cx, cy));
    frames.push_back(std::move(f));
  }
  // Flag bit 1 announces a sequence. Without the bit or the chunk, frames play in file order.
  if (!(flags & 2) || seq.empty()) return frames;
  // The shorter of the sequence and the header's step count wins: 6 entries with 4 steps play 4. A
  // step count of 0 is taken as 1.
  const size_t count = std::min<size_t>(seq.size(), std::max<uint32_t>(steps, 1));
  // Needed again because a sequence may repeat frames and so be far longer than the list of icons.
  if (count > max_frames) return os_error(kErrorInvalidData);
  std::vector<CursorFrame> ordered;
  ordered.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    if (seq[k] >= frames.size()) return os_error(kErrorInvalidData);
    // Copied, not moved, since a later step may show the same frame again.
    ordered.push_back(frames[seq[k]]);
  }
  return ordered;
}

[[nodiscard]] Result<std::vector<CursorFrame>> load_cursor_file(std::string_view path, uint32_t cx,
                                                                uint32_t cy) {
  auto file = BC_TRY(File::open(path, OpenMode::Read));
  auto size = BC_TRY(file.size());
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > 64u << 20) return os_error(kErrorInvalidData);
  std::vector<uint8_t> bytes(size);
  BC_TRY(file.read_exact(bytes));
  // The content picks the parser, not the file name's extension.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0)
    return parse_ani(bytes, cx, cy);
  auto f = BC_TRY(parse_cur(bytes, cx, cy));
  return std::vector<CursorFrame>{std::move(f)};
}

// The built-in cursor: a 32 × 32 white arrow with a black outline, hotspot at its tip.
std::vector<CursorFrame> builtin_frames() {
  CursorFrame f;
  f.width = f.height = 32;
  // Everything starts fully transparent and the hotspot keeps its default 0, 0, which is the
  // arrow's tip.
  f.bgra.assign(32 * 32 * 4, 0);
  // Each row widens with y: row 10 runs from x = 0 to 5 + 2 = 7, with black at both ends and white
  // between. Width is capped at 12 pixels, and row 19 is black throughout as the lower edge.
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x <= y / 2 + y / 4 && x < 12; ++x) {
      bool edge = x == 0 || x == y / 2 + y / 4 || y == 19;
      uint8_t v = edge ? 0 : 255;
      uint8_t* px = &f.bgra[(size_t(y) * 32 + x) * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  return {f};
}

// ---- the table in the machine root ----

fs::path table_file(uint32_t id) {
  return detail::machine_state()->root / "cursors" / (std::to_string(id) + ".cursor");
}

// File layout: one JSON line {"source", "size", "frames": [{"w","h","hx","hy"}…]}, then the
// frames' BGRA pixels one after another.
[[nodiscard]] Status store_entry(uint32_t id, const std::string& source, uint32_t size,
                                 const std::vector<CursorFrame>& frames) {
  nlohmann::json head = {{"source", source}, {"size", size}, {"frames", nlohmann::json::array()}};
  for (const auto& f : frames)
    head["frames"].push_back(
        {{"w", f.width}, {"h", f.height}, {"hx", f.hotspot_x}, {"hy", f.hotspot_y}});
  // A compact JSON dump escapes line breaks inside strings, so the first newline in the file is
  // the end of the header; read_entry relies on that. It also derives each frame's length from w
  // and h, so bgra must hold exactly w * h * 4 bytes.
  std::string data = head.dump() + "\n";
  for (const auto& f : frames)
    data.append(reinterpret_cast<const char*>(f.bgra.data()), f.bgra.size());
  std::error_code ec;
  // The result is not examined here; the caller learns of trouble through the status of the write
  // that follows.
  fs::create_directories(table_file(id).parent_path(), ec);
  return detail::write_host_atomic(table_file(id), data);
}

// Having no file is how the table records the built-in cursor, so removing an entry that is
// already absent is fine. Errors are dropped.
void clear_entry(uint32_t id) {
  std::error_code ec;
  fs::remove(table_file(id), ec);
}

SystemCursorInfo read_entry(uint32_t id) {
  SystemCursorInfo info;
  auto data = detail::read_host_file(table_file(id));
  if (data) {
    try {
      size_t nl = data->find('\n');
      auto head = nlohmann::json::parse(data->substr(0, nl));
      // Filled separately from `info`, so an exception halfway leaves the built-in defaults
      // untouched.
      SystemCursorInfo e;
      e.builtin = false;
      e.source = head.at("source").get<std::string>();
      e.size = head.at("size").get<uint32_t>();
      size_t at = nl + 1;
      for (const auto& fr : head.at("frames")) {
        CursorFrame f;
        f.width = fr.at("w").get<uint32_t>();
        f.height = fr.at("h").get<uint32_t>();
        f.hotspot_x = fr.at("hx").get<uint32_t>();
        f.hotspot_y = fr.at("hy").get<uint32_t>();
        size_t n = size_t(f.width) * f.height * 4;
        // Sizes come from the header and are checked against the bytes left before copying. The
        // exception goes to the handler below, which falls back to the built-in cursor.
        if (at > data->size() || data->size() - at < n) throw std::runtime_error("short");
        f.bgra.assign(data->begin() + at, data->begin() + at + n);
        at += n;
        e.frames.push_back(std::move(f));
      }
      // An entry without frames has nothing to show and also falls through to the built-in cursor.
      if (!e.frames.empty()) return e;
    } catch (...) {
      // A damaged entry shows the built-in cursor.
    }
  }
  info.frames = builtin_frames();
  return info;
}

// ---- process-local handles ----

struct CursorObject {
  // When this is set the other fields stay empty and the frames are read from the table at each
  // use; 0 marks an object that holds its own frames.
  uint32_t system_id = 0;  // a LoadCursorW handle: shows the table's current entry
  std::string source;
  uint32_t size = 0;
  std::vector<CursorFrame> frames;
};

// Pixels are BGRA, top row first, with no padding between rows; the drawing code and GetDIBits
// index them that way.
struct Bitmap {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

// A screen context has no bitmap and so cannot be drawn on; a memory context starts with one
// selected.
struct Dc {
  bool screen = false;
  HBITMAP selected = 0;
};

// One mutex guards all the maps and the counter. Cursors and bitmaps are shared pointers so that a
// caller can go on using one after the lock is released, even if its handle is destroyed
// meanwhile.
struct Handles {
  std::mutex mu;
  uintptr_t next = 0x10000;
  std::unordered_map<uintptr_t, std::shared_ptr<CursorObject>> cursors;
  // From system identifier to its one shared handle, so repeated LoadCursorW calls give the same
  // value.
  std::unordered_map<uint32_t, uintptr_t> system_handles;
  std::unordered_map<uintptr_t, std::shared_ptr<Bitmap>> bitmaps;
  std::unordered_map<uintptr_t, Dc> dcs;
  // Call with `mu` held. All kinds of handle draw on this counter, so a bitmap and a cursor do not
  // get the same number; the first is 0x10004, and 0 stays the null handle.
  uintptr_t make() { return next += 4; }
};

Handles& handles() {
  static Handles* h = new Handles;  // lives until exit: detached threads may still draw
  return *h;
}

std::shared_ptr<CursorObject> find_cursor(HCURSOR c) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.cursors.find(c);
  return it == h.cursors.end() ? nullptr : it->second;
}

// Takes the lock itself, and the mutex is not recursive: a caller already holding it would
// deadlock. LoadCursorW therefore inserts its object by hand.
HCURSOR add_cursor(std::shared_ptr<CursorObject> obj) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  HCURSOR id = h.make();
  h.cursors[id] = std::move(obj);
  return id;
}

// The frames a cursor object shows now.
std::vector<CursorFrame> current_frames(const CursorObject& c) {
  // A system cursor costs a file read on each call, which is what makes a change by another
  // process visible.
  return c.system_id ? read_entry(c.system_id).frames : c.frames;
}

uint32_t clamp_reg_dword(std::string_view key, std::string_view name, uint32_t lo, uint32_t hi,
                         uint32_t fallback) {
  auto v = reg_get(Hive::CurrentUser, key, name);
  // A missing value or one of another type gives the fallback, while a number out of range moves
  // to the nearer bound: a size of 16 with bounds 32 to 256 becomes 32.
  if (!v || v->type != RegType::Dword) return fallback;
  return std::clamp<uint32_t>(uint32_t(v->number), lo, hi);
}

}  // namespace

Result<HCURSOR> LoadImageW(std::string_view path, uint32_t type, int cx, int cy, uint32_t flags) {
  if (type != IMAGE_CURSOR || !(flags & LR_LOADFROMFILE) || cx < 0 || cy < 0 || cx > 1024 ||
      cy > 1024)
    return os_error(kErrorInvalidParameter);
  // Each side defaults on its own, so cx = 48 with cy = 0 asks for 48 × 32.
  uint32_t w = cx ? uint32_t(cx) : 32, h = cy ? uint32_t(cy) : 32;
  auto frames = BC_TRY(load_cursor_file(path, w, h));
  auto obj = std::make_shared<CursorObject>();
  obj->source = std::string(path);
  // Only the width is kept as the requested size.
  obj->size = w;
  obj->frames = std::move(frames);
  return add_cursor(std::move(obj));
}

Result<HCURSOR> LoadCursorW(uint32_t id) {
  if (!known_id(id)) return os_error(kErrorResourceTypeNotFound);
  auto& h = handles();
  // Held from the lookup through both inserts, so two threads asking for the same identifier
  // cannot create two handles.
  std::lock_guard lock(h.mu);
  if (auto it = h.system_handles.find(id); it != h.system_handles.end()) return it->second;
  auto obj = std::make_shared<CursorObject>();
  obj->system_id = id;
  HCURSOR handle = h.make();
  h.cursors[handle] = std::move(obj);
  h.system_handles[id] = handle;
  return handle;
}

Result<HCURSOR> CopyIcon(HCURSOR cursor) {
  auto c = find_cursor(cursor);
  if (!c) return os_error(kErrorInvalidHandle);
  auto copy = std::make_shared<CursorObject>();
  // A snapshot: system_id stays 0 in the copy, so later table changes do not affect it. Such a
  // copy can be given to SetSystemCursor and consumed while the shared handle lives on.
  if (c->system_id) {
    SystemCursorInfo e = read_entry(c->system_id);
    copy->source = e.source;
    copy->size = e.size;
    copy->frames = std::move(e.frames);
  } else {
    *copy = *c;
  }
  return add_cursor(std::move(copy));
}

Status DestroyCursor(HCURSOR cursor) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.cursors.find(cursor);
  if (it == h.cursors.end()) return os_error(kErrorInvalidHandle);
  // Answers success and keeps the object, because system_handles still points to it and later
  // LoadCursorW calls return that handle.
  if (it->second->system_id) return {};  // shared system cursors are not destroyed
  h.cursors.erase(it);
  return {};
}

Status DestroyIcon(HCURSOR cursor) {
  return DestroyCursor(cursor);
}

Status SetSystemCursor(HCURSOR cursor, uint32_t id) {
  // The handle is checked before the identifier, so with both wrong the caller sees the handle
  // error.
  auto c = find_cursor(cursor);
  if (!c) return os_error(kErrorInvalidHandle);
  if (!known_id(id)) return os_error(kErrorInvalidParameter);
  if (c->system_id) {
    // Copying a system cursor: its current entry (the built-in cursor: no entry).
    SystemCursorInfo e = read_entry(c->system_id);
    // Storing the built-in picture would make the target look like a set cursor; removing its file
    // keeps it reported as built-in.
    if (e.builtin)
      clear_entry(id);
    else if (auto st = store_entry(id, e.source, e.size, e.frames); !st)
      return st;
    // The shared system handle stays valid here, unlike an ordinary handle, which is given up
    // below.
    return {};
  }
  // If storing fails, the handle is still valid and remains the caller's to destroy.
  if (auto st = store_entry(id, c->source, c->size, c->frames); !st) return st;
  auto& h = handles();
  std::lock_guard lock(h.mu);
  h.cursors.erase(cursor);  // the system owns the cursor now
  return {};
}

uint32_t system_cursor_load_size() {
  uint32_t base = clamp_reg_dword("Control Panel\\Cursors", "CursorBaseSize", 32, 256, 32);
  uint32_t dpi =
      clamp_reg_dword("Control Panel\\Desktop\\WindowMetrics", "AppliedDPI", 96, 480, 96);
  // A base of 48 at 144 DPI gives 48 * 144 / 96 = 72. The largest inputs, 256 at 480 DPI, would
  // give 1280 and are held at 256.
  return std::min<uint32_t>(uint32_t(uint64_t(base) * dpi / 96), 256);
}

Status SystemParametersInfoW(uint32_t action, uint32_t, void*, uint32_t win_ini) {
  if (action != SPI_SETCURSORS) return os_error(kErrorInvalidParameter);
  uint32_t size = system_cursor_load_size();
  for (const auto& [id, name] : kSystemCursors) {
    auto v = reg_get(Hive::CurrentUser, "Control Panel\\Cursors", name);
    std::string path;
    // Values of both string types have their environment variables expanded; any other type counts
    // as missing.
    if (v && (v->type == RegType::Sz || v->type == RegType::ExpandSz)) path = expand_env(v->str);
    // An empty path is turned into an error result so that it takes the same fallback as a file
    // that fails to load.
    auto frames = path.empty() ? Result<std::vector<CursorFrame>>(os_error(kErrorFileNotFound))
                               : load_cursor_file(path, size, size);
    // A missing or unusable file gives the built-in cursor, as Windows does.
    if (!frames) {
      clear_entry(id);
      continue;
    }
    // A failed write stops the loop: identifiers handled earlier keep their new cursors, later
    // ones keep their old, and no notice is broadcast.
    if (auto st = store_entry(id, path, size, *frames); !st) return st;
  }
  // The cursors are reloaded either way; a window that does not answer the notice in time is no
  // failure of this call, as on Windows.
  if (win_ini & SPIF_SENDCHANGE)
    std::ignore = broadcast_message(kWmSettingChange, SPI_SETCURSORS, "", kSmtoAbortIfHung, 5000);
  return {};
}

std::optional<SystemCursorInfo> system_cursor_info(uint32_t id) {
  if (!known_id(id)) return std::nullopt;
  return read_entry(id);
}

Result<std::vector<CursorFrame>> cursor_frames(HCURSOR cursor) {
  auto c = find_cursor(cursor);
  if (!c) return os_error(kErrorInvalidHandle);
  return current_frames(*c);
}

// ---- GDI ----

HDC GetDC(uintptr_t hwnd) {
  if (hwnd != 0) return 0;  // the stand-in has no windows
  auto& h = handles();
  std::lock_guard lock(h.mu);
  HDC dc = h.make();
  h.dcs[dc] = Dc{true, 0};
  return dc;
}

int ReleaseDC(uintptr_t, HDC dc) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.dcs.find(dc);
  // Only screen contexts are released here; memory contexts go through DeleteDC, which in turn
  // refuses screen ones.
  if (it == h.dcs.end() || !it->second.screen) return 0;
  h.dcs.erase(it);
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  // Handle 0 is accepted and stands for the screen; any other value must be a live context.
  if (dc != 0 && !h.dcs.count(dc)) return 0;
  // A new memory context holds a 1 × 1 stock bitmap until another is selected.
  HBITMAP stock = h.make();
  h.bitmaps[stock] = std::make_shared<Bitmap>(Bitmap{1, 1, std::vector<uint8_t>(4, 0)});
  HDC mem = h.make();
  h.dcs[mem] = Dc{false, stock};
  return mem;
}

bool DeleteDC(HDC dc) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.dcs.find(dc);
  if (it == h.dcs.end() || it->second.screen) return false;
  // The bitmap that was selected stays in the table but no longer counts as in use, so it can now
  // be selected elsewhere or deleted.
  h.dcs.erase(it);
  return true;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  // The limits bound one bitmap to 16384 * 16384 * 4 bytes, which is 1 GiB.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  auto& h = handles();
  std::lock_guard lock(h.mu);
  // Here handle 0 is refused, unlike in CreateCompatibleDC; a screen context will do.
  if (!h.dcs.count(dc)) return 0;
  HBITMAP bm = h.make();
  h.bitmaps[bm] = std::make_shared<Bitmap>(Bitmap{
      uint32_t(width), uint32_t(height), std::vector<uint8_t>(size_t(width) * height * 4, 0)});
  return bm;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.dcs.find(dc);
  if (it == h.dcs.end() || it->second.screen || !h.bitmaps.count(object)) return 0;
  for (const auto& [d, state] : h.dcs)
    if (d != dc && state.selected == object) return 0;  // a bitmap sits in one context only
  // The previous bitmap is free from here on. To delete the new one later, the caller first
  // selects the old one back or deletes the context.
  HGDIOBJ old = it->second.selected;
  it->second.selected = object;
  return old;
}

bool DeleteObject(HGDIOBJ object) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  if (!h.bitmaps.count(object)) return false;
  // A bitmap still selected in a context is refused, which keeps each context's `selected`
  // pointing at a live bitmap.
  for (const auto& [d, state] : h.dcs)
    if (state.selected == object) return false;
  h.bitmaps.erase(object);
  return true;
}

namespace {

// The lock covers only the lookup; the shared pointer keeps the pixels alive while the caller
// draws. Screen contexts answer null, so drawing on them fails.
std::shared_ptr<Bitmap> selected_bitmap(HDC dc) {
  auto& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.dcs.find(dc);
  if (it == h.dcs.end() || it->second.screen) return nullptr;
  auto bm = h.bitmaps.find(it->second.selected);
  return bm == h.bitmaps.end() ? nullptr : bm->second;
}

}  // namespace

bool PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop) {
  if (rop != BLACKNESS && rop != WHITENESS) return false;
  auto bm = selected_bitmap(dc);
  if (!bm) return false;
  uint8_t v = rop == BLACKNESS ? 0 : 255;
  // The rectangle is clipped to the bitmap: x = -5 with width 10 fills columns 0 to 4. One that
  // lies wholly outside draws nothing and still succeeds.
  for (int yy = std::max(0, y); yy < std::min<int>(int(bm->height), y + height); ++yy)
    for (int xx = std::max(0, x); xx < std::min<int>(int(bm->width), x + width); ++xx) {
      uint8_t* px = &bm->bgra[(size_t(yy) * bm->width + xx) * 4];
      px[0] = px[1] = px[2] = v;
      // Alpha becomes 0 for either colour, so after a following DrawIconEx the alpha channel shows
      // what the cursor covered.
      px[3] = 0;
    }
  return true;
}

bool DrawIconEx(HDC dc, int x, int y, HCURSOR cursor, int cx, int cy, uint32_t step, uintptr_t,
                uint32_t flags) {
  auto c = find_cursor(cursor);
  auto bm = selected_bitmap(dc);
  // Either bit of DI_NORMAL is enough to pass; DI_MASK alone decides below whether transparency is
  // honoured.
  if (!c || !bm || !(flags & DI_NORMAL)) return false;
  std::vector<CursorFrame> frames = current_frames(*c);
  if (step >= frames.size()) return false;
  const CursorFrame& src = frames[step];
  CursorFrame f =
      scale_frame(src, cx > 0 ? uint32_t(cx) : src.width, cy > 0 ? uint32_t(cy) : src.height);
  for (uint32_t sy = 0; sy < f.height; ++sy)
    for (uint32_t sx = 0; sx < f.width; ++sx) {
      // Computed in signed 64 bits so that a negative x gives a negative position to be clipped;
      // an int plus a uint32_t would wrap to a huge one.
      int64_t dx = int64_t(x) + sx, dy = int64_t(y) + sy;
      if (dx < 0 || dy < 0 || dx >= bm->width || dy >= bm->height) continue;
      const uint8_t* s = &f.bgra[(size_t(sy) * f.width + sx) * 4];
      uint8_t* d = &bm->bgra[(size_t(dy) * bm->width + size_t(dx)) * 4];
      // Without DI_MASK every pixel is drawn opaque, including those the cursor marks as
      // transparent.
      uint32_t a = (flags & DI_MASK) ? s[3] : 255;
      // Adding 127 rounds to the nearest value. Source 200 over 100 at alpha 128: (25600 + 12700 +
      // 127) / 255 = 150.
      for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * a + d[k] * (255 - a) + 127) / 255);
      // Coverage adds up without passing 255: alpha 128 over 128 gives 128 + 64 = 192, and over
      // 255 it stays 255.
      d[3] = uint8_t(a + (d[3] * (255 - a) + 127) / 255);
    }
  return true;
}

int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info,
              uint32_t usage) {
  if (!info || usage != DIB_RGB_COLORS) return 0;
  // Fetched in its own scope so that the lock is gone before the copying starts, while the pointer
  // keeps the bitmap alive.
  std::shared_ptr<Bitmap> bm;
  {
    auto& h = handles();
    std::lock_guard lock(h.mu);
    if (!h.dcs.count(dc)) return 0;
    auto it = h.bitmaps.find(bitmap);
    if (it == h.bitmaps.end()) return 0;
    bm = it->second;
  }
  BITMAPINFOHEADER& hdr = info->bmiHeader;
  // Answered before the header is checked, so the caller may pass one not yet filled in. The
  // positive height describes bottom-up rows.
  if (!bits) {  // the caller asks for the bitmap's format
    hdr.biWidth = int32_t(bm->width);
    hdr.biHeight = int32_t(bm->height);
    hdr.biPlanes = 1;
    hdr.biBitCount = 32;
    hdr.biCompression = BI_RGB;
    hdr.biSizeImage = bm->width * bm->height * 4;
    return 1;
  }
  if (hdr.biBitCount != 32 || hdr.biCompression != BI_RGB || hdr.biWidth <= 0 || hdr.biHeight == 0)
    return 0;
  bool top_down = hdr.biHeight < 0;
  // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32.
  uint32_t dib_h = uint32_t(top_down ? -int64_t(hdr.biHeight) : hdr.biHeight);
  uint32_t dib_w = uint32_t(hdr.biWidth);
  if (start >= dib_h) return 0;
  // Cannot wrap, as start is below dib_h. With 32 rows, start 30 and 10 lines asked, 2 are copied.
  uint32_t n = std::min(lines, dib_h - start);
  auto* out = static_cast<uint8_t*>(bits);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t scan = start + i;  // scan line 0 is the top row of a top-down DIB, else the bottom
    uint32_t row = top_down ? scan : dib_h - 1 - scan;
    // Placed by i, not by scan line: the buffer begins with the first line requested. 32-bit rows
    // need no padding.
    uint8_t* dst = out + size_t(i) * dib_w * 4;
    std::memset(dst, 0, size_t(dib_w) * 4);
    // The requested size may exceed the bitmap; the surplus stays zero. Asking for 40 bottom-up
    // rows of a 32-row bitmap leaves the first 8 lines blank, since they map to rows 39 to 32.
    if (row >= bm->height) continue;
    uint32_t w = std::min(dib_w, bm->width);
    std::memcpy(dst, &bm->bgra[size_t(row) * bm->width * 4], size_t(w) * 4);
  }
  // Blank rows beyond the bitmap are counted too.
  return int(n);
}

}  // namespace platform

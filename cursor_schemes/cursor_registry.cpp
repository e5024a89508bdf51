// Registry access for the cursor feature and the loading of cursor files into the system table.
#include "cursor_schemes/cursor_registry.h"

#include <fmt/format.h>
#include <tuple>

#include "common/text.h"
#include "common/try.h"
#include "core/logs.h"
#include "platform/cursors.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/wide_text.h"

namespace cursor_schemes {

std::atomic<uint64_t> CURSOR_APPLY_GENERATION{0};

// The function-local static is built on the first call, and the language makes that thread-safe.
// All callers get a reference to the same mutex, so locking it excludes the others.
std::mutex& cursor_write_mutex() {
  static std::mutex m;
  return m;
}

namespace {

// Reported when a value is there but has a type the caller cannot use; a right type with a wrong
// length gets a different code.
constexpr uint32_t kErrorBadFileType = 222;

// Appends one UTF-16 unit low byte first: 0x20AC goes out as AC 20.
void put_unit(std::vector<uint8_t>& out, uint16_t u) {
  out.push_back(uint8_t(u & 0xFF));
  out.push_back(uint8_t(u >> 8));
}

// UTF-16LE bytes up to the first 0 unit as UTF-8; unpaired surrogates become U+FFFD.
std::string decode_utf16_lossy(std::span<const uint8_t> bytes) {
  // The mask drops an odd last byte, so 5 bytes become 4 and the loop can read text[k + 1] without
  // passing the end.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size() & ~size_t{1});
  // Steps by whole units. In 41 00 00 4E the two zero bytes belong to different units, and the
  // text must not end there.
  for (size_t k = 0; k < text.size(); k += 2)
    if (text[k] == 0 && text[k + 1] == 0) {
      text = text.substr(0, k);
      break;
    }
  return platform::utf16le_to_utf8_lossy(text);
}

bool is_blank(std::string_view s) {
  return common::trim_white_space(s).empty();
}

// Rebuilds the bytes that the typed value stands for, so the readers below can test type and
// length in one form. set_reg_value goes the other way for the types it accepts.
RawRegValue to_raw(const platform::RegValue& v) {
  RawRegValue raw;
  raw.type = uint32_t(v.type);
  switch (v.type) {
    case platform::RegType::Sz:
    case platform::RegType::ExpandSz:
      raw.data = reg_wide_bytes(v.str);
      break;
    // Each item brings its own 0 unit and one more closes the list: "a" and "b" give 61 00 00 00
    // 62 00 00 00 00 00. An empty list is just the closing unit.
    case platform::RegType::MultiSz:
      for (const auto& item : v.multi) {
        auto w = reg_wide_bytes(item);
        raw.data.insert(raw.data.end(), w.begin(), w.end());
      }
      put_unit(raw.data, 0);
      break;
    case platform::RegType::Dword:
      // Registry numbers are stored low byte first: 0x01020304 becomes 04 03 02 01.
      for (int i = 0; i < 4; ++i) raw.data.push_back(uint8_t(v.number >> (8 * i)));
      break;
    case platform::RegType::Qword:
      for (int i = 0; i < 8; ++i) raw.data.push_back(uint8_t(v.number >> (8 * i)));
      break;
    // The type number is kept even for types not handled above, so read_reg_raw can still refuse a
    // value by it.
    default:
      raw.data = v.binary;
      break;
  }
  return raw;
}

// The thread's last error as an HRESULT, as the cursor messages print it.
int32_t hresult_from_win32(uint32_t code) {
  int32_t c = int32_t(code);
  // Zero and codes with the top bit set, which are HRESULTs already, pass through unchanged.
  if (c <= 0) return c;
  // Code 5 becomes 0x80070005, which prints as -2147024891.
  return int32_t(0x80070000u | (code & 0xFFFF));
}

// Gives one line of call, signed HRESULT and system text; error code 2 after "load err" prints as
// -2147024894 followed by its text.
std::string cursor_call_message(std::string_view what, const platform::OsError& e) {
  int32_t hr = hresult_from_win32(e.code);
  // FormatMessageW of a Win32 HRESULT gives the text of its code.
  uint32_t code = hr < 0 && (uint32_t(hr) & 0xFFFF0000u) == 0x80070000u ? (uint32_t(hr) & 0xFFFF)
                                                                        : uint32_t(hr);
  std::string text = platform::system_message(code);
  // System texts usually end in a line break, which would split the log line. The empty test comes
  // first because back() on an empty string is undefined.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
    text.pop_back();
  return fmt::format("{} {} {}", what, hr, text);
}

// Logs each failure but keeps just the first message for the caller. The log call must stay ahead
// of the move, which may leave the message empty.
void note_cursor_error(CursorApplyReport& report, std::string_view role, std::string message) {
  core::diag_log(fmt::format("cursor apply: {} -> {}", role, message));
  if (report.first_error.empty()) report.first_error = std::move(message);
}

}  // namespace

// Tests only that the key exists at this moment. The access mask is merely stored; read_reg_raw
// and set_reg_value check it later, so a key opened with too little access fails at its first use,
// not here.
platform::Result<RegKey> open_reg_key(platform::Hive root, std::string_view path, uint32_t access) {
  if (!platform::reg_key_exists(root, path))
    return platform::os_error(platform::kErrorFileNotFound);
  return RegKey{root, std::string(path), access};
}

// For callers that pass ready text upward: the error code is folded into the message and cannot be
// tested afterwards.
std::expected<RegKey, std::string> open_cursors_key(uint32_t access) {
  auto key = open_reg_key(platform::Hive::CurrentUser, kCursorsKey, access);
  if (!key) return std::unexpected(fmt::format("打开注册表失败: {}", key.error().display()));
  return *key;
}

platform::Result<RawRegValue> read_reg_raw(const RegKey& key, std::string_view name) {
  // KEY_READ passes because 0x20019 contains the 0x0001 bit; a key opened with KEY_SET_VALUE alone
  // is refused.
  if (!(key.access & KEY_QUERY_VALUE)) return platform::os_error(platform::kErrorAccessDenied);
  auto v = BC_TRY(platform::reg_get(key.root, key.path, name));
  RawRegValue raw = to_raw(v);
  // Type numbers above 11 are refused here. Lower ones go through, and the caller decides whether
  // the type suits it.
  if (raw.type > REG_QWORD) return platform::os_error(kErrorBadFileType);
  return raw;
}

platform::Result<uint32_t> read_reg_dword(const RegKey& key, std::string_view name) {
  auto raw = BC_TRY(read_reg_raw(key, name));
  // Type is judged before length, so a string that happens to take 4 bytes is still a type error.
  if (raw.type != REG_DWORD && raw.type != REG_DWORD_BIG_ENDIAN)
    return platform::os_error(kErrorBadFileType);
  if (raw.data.size() != 4) return platform::os_error(platform::kErrorInvalidData);
  const auto& d = raw.data;
  // The top byte is widened before its shift, since shifting a promoted int of 0x80 or more by 24
  // would run into the sign bit. Bytes 60 00 00 00 give 96 here; the big-endian return below gives
  // 96 for 00 00 00 60.
  if (raw.type == REG_DWORD) return uint32_t(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24);
  return uint32_t(d[3] | d[2] << 8 | d[1] << 16 | uint32_t(d[0]) << 24);
}

// The type is not checked, so a number is decoded as text too: a REG_DWORD of 0x41 reads as "A". A
// missing value, a refused access and an unsupported type all come back as nothing.
std::optional<std::string> read_reg_string(const RegKey& key, std::string_view name) {
  auto raw = read_reg_raw(key, name);
  if (!raw) return std::nullopt;
  return decode_utf16_lossy(raw->data);
}

// Empty text still gives the two bytes 00 00, so a string value written from it is terminated.
std::vector<uint8_t> reg_wide_bytes(std::string_view text) {
  const std::string bytes = platform::utf8_to_utf16le(text);
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  put_unit(out, 0);
  return out;
}

// Turns raw bytes back into a typed value for the registry layer. Strings are decoded up to their
// first 0 unit, so whatever follows it in the data is not stored.
platform::Status set_reg_value(const RegKey& key, std::string_view name,
                               std::span<const uint8_t> data, uint32_t type) {
  if (!(key.access & KEY_SET_VALUE)) return platform::os_error(platform::kErrorAccessDenied);
  platform::RegValue v;
  switch (type) {
    case REG_SZ:
      v = platform::RegValue::sz(decode_utf16_lossy(data));
      break;
    case REG_EXPAND_SZ:
      v = platform::RegValue::expand_sz(decode_utf16_lossy(data));
      break;
    case REG_DWORD:
      // Must precede the indexing below, which reads data[3].
      if (data.size() != 4) return platform::os_error(platform::kErrorInvalidParameter);
      v = platform::RegValue::dword(
          uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24));
      break;
    case REG_BINARY:
      v = platform::RegValue::bin(std::vector<uint8_t>(data.begin(), data.end()));
      break;
    // Types that read_reg_raw can return, such as REG_MULTI_SZ and REG_QWORD, end here too:
    // reading covers more types than writing.
    default:
      // The stand-in registry keeps the value types the program writes.
      return platform::os_error(platform::kErrorInvalidParameter);
  }
  return platform::reg_set(key.root, key.path, name, v);
}

platform::Status set_reg_dword(const RegKey& key, std::string_view name, uint32_t value) {
  // Low byte first, because the REG_DWORD branch of set_reg_value assembles it that way; 2 is
  // passed as 02 00 00 00.
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return set_reg_value(key, name, b, REG_DWORD);
}

// The expandable type lets a path keep its %SystemRoot% reference in the registry. Empty text is
// stored as an empty value and does not delete the value.
std::expected<void, std::string> set_reg_expand_string(const RegKey& key, std::string_view name,
                                                       std::string_view text) {
  auto st = set_reg_value(key, name, reg_wide_bytes(text), REG_EXPAND_SZ);
  if (!st) return std::unexpected(fmt::format("写入指针 {} 失败: {}", name, st.error().display()));
  return {};
}

std::expected<void, std::string> set_registry_value_or_error(const RegKey& key,
                                                             std::string_view name,
                                                             std::string_view text) {
  auto st = set_reg_value(key, name, reg_wide_bytes(text), REG_SZ);
  if (!st) return std::unexpected(fmt::format("写入 {} 失败: {}", name, st.error().display()));
  return {};
}

// The match is exact and lower case, so "Arrow" gives nothing. Only these five interface roles
// have a registry name; callers must handle the empty result.
std::optional<std::string> registry_cursor_name(std::string_view role) {
  if (role == "arrow") return "Arrow";
  if (role == "text") return "IBeam";
  if (role == "hand") return "Hand";
  if (role == "wait") return "Wait";
  if (role == "appstarting") return "AppStarting";
  return std::nullopt;
}

// The views point at the string literals behind CURSOR_ROLES, so they stay valid for the whole run
// and can go straight into read_cursor_values.
std::vector<std::string_view> cursor_role_names() {
  std::vector<std::string_view> names;
  for (const auto& r : CURSOR_ROLES) names.push_back(r.name);
  return names;
}

// Each requested name gets an entry, even without a path. That matters when the result goes to
// write_cursor_values, which treats an entry without a path differently from an absent one.
CursorValues read_cursor_values(const RegKey& key, std::span<const std::string_view> names) {
  CursorValues values;
  for (auto name : names) {
    auto text = read_reg_string(key, name);
    if (!text || is_blank(*text))
      values[std::string(name)] = std::nullopt;
    else
      values[std::string(name)] = std::move(*text);
  }
  return values;
}

// Stops at the first failure and leaves the values written before it in place; the scheme name and
// source come last, after all roles.
std::expected<void, std::string> write_cursor_values(const RegKey& key, const CursorValues& values,
                                                     std::string_view scheme_name) {
  for (const auto& role : CURSOR_ROLES) {
    auto it = values.find(std::string(role.name));
    // An absent role keeps its registry value, while a role present without a path is overwritten
    // with an empty string by the call below.
    if (it == values.end()) continue;
    auto st = set_reg_expand_string(key, role.name, it->second.value_or(""));
    if (!st) return st;
  }
  if (auto st = set_reg_value(key, "", reg_wide_bytes(scheme_name), REG_SZ); !st)
    return std::unexpected(fmt::format("写入方案名失败: {}", st.error().display()));
  if (auto st = set_reg_dword(key, "Scheme Source", 2); !st)
    return std::unexpected(fmt::format("写入方案来源失败: {}", st.error().display()));
  return {};
}

std::expected<void, std::string> write_cursor_scheme(std::string_view scheme_name,
                                                     const CursorValues& values) {
  // RegCreateKeyExW: the stand-in creates the key with its first value.
  RegKey key{platform::Hive::CurrentUser, std::string(kSchemesKey), KEY_SET_VALUE};
  std::string joined;
  for (size_t i = 0; i < CURSOR_ROLES.size(); ++i) {
    // The comma is added even for a role without a path, because position alone tells the roles
    // apart. With only Arrow = a.cur and AppStarting = b.ani the text starts "a.cur,,b.ani" and
    // holds 16 commas in all.
    if (i) joined += ',';
    auto it = values.find(std::string(CURSOR_ROLES[i].name));
    if (it != values.end() && it->second) joined += *it->second;
  }
  if (auto st = set_reg_value(key, scheme_name, reg_wide_bytes(joined), REG_EXPAND_SZ); !st)
    return std::unexpected(fmt::format("登记指针方案失败: {}", st.error().display()));
  return {};
}

CursorValues default_cursor_values() {
  CursorValues values;
  // Starts with all roles present but without a path, so writing the result also clears roles that
  // have no default file.
  for (const auto& r : CURSOR_ROLES) values[std::string(r.name)] = std::nullopt;

  // A missing key or an unreadable value falls through to the built-in table below.
  if (auto key = open_reg_key(platform::Hive::LocalMachine, kSystemSchemesKey, KEY_READ)) {
    if (auto raw = read_reg_raw(*key, "Windows Aero")) {
      std::string text = decode_utf16_lossy(raw->data);
      size_t start = 0;
      // The piece at position i belongs to role i, the layout write_cursor_scheme produces. For
      // "a.cur,,b.ani" Arrow and AppStarting get paths, Help stays empty, and the loop ends at the
      // missing comma. Pieces beyond the last role are ignored.
      for (size_t i = 0; i < CURSOR_ROLES.size(); ++i) {
        size_t comma = text.find(',', start);
        std::string_view piece = std::string_view(text).substr(
            start, comma == std::string::npos ? text.npos : comma - start);
        std::string_view trimmed = common::trim_white_space(piece);
        if (!trimmed.empty()) values[std::string(CURSOR_ROLES[i].name)] = std::string(trimmed);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // A readable scheme is taken as it is: its empty roles are not filled from the built-in
      // table.
      return values;
    }
  }

  // Crosshair and IBeam have no entry here, so on this route they stay without a path.
  static constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
      {"Arrow", "aero_arrow.cur"},         {"Help", "aero_helpsel.cur"},
      {"AppStarting", "aero_working.ani"}, {"Wait", "aero_busy.ani"},
      {"NWPen", "aero_pen.cur"},           {"No", "aero_unavail.cur"},
      {"SizeNS", "aero_ns.cur"},           {"SizeWE", "aero_ew.cur"},
      {"SizeNWSE", "aero_nwse.cur"},       {"SizeNESW", "sizesw.cur"},
      {"SizeAll", "aero_move.cur"},        {"UpArrow", "aero_up.cur"},
      {"Hand", "aero_link.cur"},           {"Pin", "aero_pin.cur"},
      {"Person", "aero_person.cur"},
  };
  // The paths built from this root are already expanded, whereas those from the scheme above may
  // still hold %VAR% references.
  std::string root = platform::get_env("SystemRoot").value_or("C:\\Windows");
  for (const auto& [name, file] : kBuiltIn) {
    std::string path = root + "\\cursors\\" + std::string(file);
    if (platform::stat_target(path)) values[std::string(name)] = std::move(path);
  }
  return values;
}

// Scales the base size by the DPI, where 96 means 100%, and picks the nearest carried image size.
// Base 40 at 120 DPI gives 50, and 48 wins with a distance of 2 over 56 with 6.
uint32_t cursor_load_size(uint32_t base_size, uint32_t dpi) {
  uint32_t target = uint32_t(uint64_t(base_size) * dpi / 96);
  if (target > 256) target = 256;
  uint32_t best = CURSOR_IMAGE_SIZES[0];
  // The values are unsigned, so the larger one must come first or the difference would wrap.
  uint32_t best_d = best > target ? best - target : target - best;
  for (uint32_t s : CURSOR_IMAGE_SIZES) {
    uint32_t d = s > target ? s - target : target - s;
    // The strict comparison lets the smaller size win a tie: a target of 36 is 4 away from both 32
    // and 40 and yields 32.
    if (d < best_d) {
      best = s;
      best_d = d;
    }
  }
  return best;
}

// An unopenable key is an error, but an unreadable value is simply 32. The number is returned as
// stored; apply_system_cursors does its own clamping.
std::expected<uint32_t, std::string> read_cursor_base_size() {
  auto key = open_reg_key(platform::Hive::CurrentUser, kCursorsKey, KEY_READ);
  if (!key) return std::unexpected(fmt::format("读取指针大小失败: {}", key.error().display()));
  return read_reg_dword(*key, "CursorBaseSize").value_or(32);
}

CursorApplyReport apply_system_cursors(const CursorValues& values) {
  uint32_t base = 32;
  // Keeps the base in 32 to 256. An unreadable key leaves the 32 set above, so applying goes on
  // without it.
  if (auto b = read_cursor_base_size()) base = *b < 33 ? 32 : *b > 256 ? 256 : *b;
  uint32_t dpi = 96;
  // The DPI is held in 96 to 480 and stays at 96 when key or value cannot be read.
  if (auto key = open_reg_key(platform::Hive::CurrentUser, kWindowMetricsKey, KEY_READ))
    if (auto d = read_reg_dword(*key, "AppliedDPI")) dpi = *d < 97 ? 96 : *d > 480 ? 480 : *d;
  // Used for the log line only; the load uses size. Base 48 at 144 DPI gives 72, and base 256 at
  // 480 DPI would be 1280 and is cut to 256.
  uint32_t target = std::min<uint64_t>(uint64_t(base) * dpi / 96, 256);
  uint32_t size = cursor_load_size(base, dpi);
  core::diag_log(fmt::format("cursor apply: 逻辑基准 {}px × DPI {} → 物理 {}px，加载 {}px 原尺寸帧",
                             base, dpi, target, size));

  CursorApplyReport report;
  for (const auto& role : CURSOR_ROLES) {
    auto it = values.find(std::string(role.name));
    // A role without a path counts neither as ok nor as fail, and its current system cursor is
    // left alone.
    if (it == values.end() || !it->second || it->second->empty()) continue;
    // The stored values may contain %SystemRoot%, so references are resolved at the last moment
    // before loading.
    std::string path = expand_env_vars(*it->second);
    auto loaded = platform::LoadImageW(path, platform::IMAGE_CURSOR, int(size), int(size),
                                       platform::LR_LOADFROMFILE);
    // A failing role is counted and noted, then the loop moves on, so one bad file does not hold
    // back the others.
    if (!loaded) {
      ++report.fail;
      note_cursor_error(report, role.name, cursor_call_message("load err", loaded.error()));
      continue;
    }
    auto copy = platform::CopyIcon(*loaded);
    if (!copy) {
      // Releasing a handle on a failure path; the failure itself is reported.
      std::ignore = platform::DestroyCursor(*loaded);
      ++report.fail;
      note_cursor_error(report, role.name, cursor_call_message("copy err", copy.error()));
      continue;
    }
    // The copy is what gets used; the loaded handle is only let go.
    std::ignore = platform::DestroyCursor(*loaded);
    // On success SetSystemCursor takes over the handle and the system destroys it, so the copy is
    // released on the failure path only.
    if (auto st = platform::SetSystemCursor(*copy, role.id); !st) {
      // Releasing a handle on a failure path; the failure itself is reported.
      std::ignore = platform::DestroyIcon(*copy);
      ++report.fail;
      note_cursor_error(report, role.name, cursor_call_message("set err", st.error()));
      continue;
    }
    ++report.ok;
  }
  core::diag_log(fmt::format("cursor apply: ok={} fail={}", report.ok, report.fail));
  return report;
}

// Makes Windows load its cursors again from the registry, so new values have to be written before
// this call.
void reload_system_cursors() {
  if (!platform::SystemParametersInfoW(platform::SPI_SETCURSORS, 0, nullptr,
                                       platform::SPIF_SENDCHANGE))
    // A reload without the broadcast is the fallback; there is nothing further to try.
    std::ignore = platform::SystemParametersInfoW(platform::SPI_SETCURSORS, 0, nullptr, 0);
}

// Cuts the text at each percent sign: pieces with an even index are plain text, odd ones are
// variable names. "%SystemRoot%\x.cur" splits into an empty piece, "SystemRoot" and "\x.cur".
std::string expand_env_vars(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  size_t start = 0;
  for (size_t index = 0;; ++index) {
    size_t pct = text.find('%', start);
    std::string_view piece = text.substr(start, pct == text.npos ? text.npos : pct - start);
    if (index % 2 == 0) {
      out += piece;
    } else if (piece.empty()) {
      // Two signs in a row enclose an empty name and yield one: "a%%b" becomes "a%b".
      out += '%';
    } else if (auto value = platform::get_env(piece)) {
      out += *value;
    } else {
      // An unknown name is put back with its signs, so "%NOPE%" comes out unchanged.
      out += '%';
      out += piece;
      out += '%';
    }
    // Tested after the piece is handled, so the text behind the last sign is still appended.
    if (pct == text.npos) break;
    start = pct + 1;
  }
  return out;
}

}  // namespace cursor_schemes

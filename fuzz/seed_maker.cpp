// Writes the fuzz targets' first inputs, made by the program's own writers (and, for the picture
// formats it only reads, by small writers here), one folder per target under the given folder.
#include <ImfRgbaFile.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "cursor_schemes/cursor_files.h"
#include "folder_icons/desktop_ini.h"
#include "fuzz/fuzz_check.h"
#include "icon_images/base64_strict.h"
#include "icon_images/ico_writer.h"
#include "icon_images/image_codec.h"
#include "icon_images/vips_start.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "test_support/test_machine.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/vault_keys.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

namespace fs = std::filesystem;

namespace {

// Set by main before the first seed call; the seed functions build each path from it.
fs::path g_out;
// Counts seed calls, so a picture mirrored into picture_load counts twice.
int g_count = 0;

// Writes one input as target/name under the output folder. The folder is made first because a
// stream does not create missing parents, and a file left by an earlier run is replaced, so names
// must be unique within a target. The call to itself goes one level deep, since picture_load is
// not mirrored again.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ++g_count;
  // The decoder at the program's own limit starts from the same pictures.
  if (target == "picture_decode") seed("picture_load", name, bytes);
}
// Views the bytes as characters without copying; the call finishes with them before it returns.
void seed(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  seed(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// Puts one selector byte before the text, for targets that take several kinds of input. The
// count-and-character constructor keeps a tag of '\0', which a C string would lose.
std::string tagged(char tag, std::string_view text) {
  return std::string(1, tag) + std::string(text);
}

// Fills w x h pixels row by row from the top, four bytes each in R, G, B, A order. Values wrap at
// 256: red at x = 7 is 280, stored as 24, and alpha at x = 13 is 255 - 260, stored as 251. Without
// alpha every pixel is opaque.
std::vector<uint8_t> rgba_pattern(uint32_t w, uint32_t h, bool alpha) {
  std::vector<uint8_t> p;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      p.push_back(uint8_t(x * 40));
      p.push_back(uint8_t(y * 60));
      p.push_back(uint8_t(x * y * 9));
      p.push_back(alpha ? uint8_t(255 - x * 20) : 255);
    }
  return p;
}

// Builds one imaginary vault and describes it in each record the vault code writes. The id and
// paths come from the header h throughout, so the records agree with one another.
void vault_seeds() {
  vault_engine::VaultHeader h;
  h.vault_id = "0f3c2a9e-1b2c-4d5e-8f90-123456789abc";
  h.original_path = "D:\\Photos\\私密";
  h.shell_path = "D:\\Photos\\私密.zqlock";
  h.created_at = 1'700'000'000;
  h.state = "locked";
  h.kdf_memory_kib = 65536;
  h.kdf_iterations = 3;
  h.kdf_parallelism = 1;
  h.salt_p = h.salt_r = "AAAAAAAAAAAAAAAAAAAAAA==";
  // The tags 0 to 3 tell the container_records inputs apart: header, journal, manifest and plain
  // JSON value, in that order.
  seed("container_records", "header", tagged('\0', vault_engine::header_to_json(h)));
  vault_engine::Journal j{
      h.vault_id, "packing", h.original_path, h.shell_path, "D:\\Photos\\x.zqtmp", true};
  seed("container_records", "journal", tagged('\1', vault_engine::journal_to_json(j)));
  vault_engine::VaultManifest m;
  m.dirs.push_back({"sub", 1'700'000'000, 5, 0x10});
  vault_engine::FileEntry f;
  f.rel = "sub\\a.txt";
  f.plain_size = 3;
  f.sha256 = std::string(64, 'a');
  // The numbers fit together: 3 plain bytes sealed take 36, because a sealed blob is 33 bytes
  // longer than its content, the same difference the sealed_blob target uses to size its raw
  // output.
  f.chunks.push_back({0, 36, 3, std::string(64, 'b')});
  m.files.push_back(f);
  m.excluded.push_back("desktop.ini");
  m.total_bytes = 3;
  seed("container_records", "manifest", tagged('\2', vault_engine::manifest_to_json(m)));
  seed("container_records", "value", tagged('\3', "{\"a\":[1,2.5,\"x\",null,true]}"));

  // Must stay equal to kKey in fuzz/sealed_blob.cpp; under another key these blobs would not open
  // there, and the checks after a successful open would have no seed to start from.
  const std::vector<uint8_t> key(32, 0x5A);
  // Named: a view of the returned text would outlive it inside the list.
  const std::string manifest_json = vault_engine::manifest_to_json(m);
  // Seals an empty text, a short one and a long one. The plain length goes into the file name, so
  // the first two become blob0 and blob11.
  for (std::string_view plain :
       {std::string_view(""), std::string_view("secret data"), std::string_view(manifest_json)})
    if (auto blob = vault_engine::seal_with_key(vault_engine::as_bytes(plain), key))
      seed("sealed_blob", "blob" + std::to_string(plain.size()), *blob);

  vault_engine::ShellInfo info;
  info.id = h.vault_id;
  info.name = "私密";
  info.original_path = h.original_path;
  info.root = "D:\\BrindlecoveVaults";
  info.volume = "1234-ABCD";
  const std::string json = vault_engine::shell_info_json(info);
  // The same shell information is written twice: here with no icon, and below behind a 16 x 16
  // icon when that icon can be made.
  seed("lock_file", "plain", vault_engine::build_shell_file(std::nullopt, json, false));
  auto png = icon_images::encode_png_rgba8(rgba_pattern(16, 16, true), 16, 16);
  if (png)
    if (auto ico = icon_images::wrap_png_as_ico(16, *png))
      seed("lock_file", "with-icon", vault_engine::build_shell_file(*ico, json, true));

  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 3; ++i) {
    // Each round works on the bytes the round before left. Starting from zero, all sixteen become
    // 1, then 1 * 31 + 7 + 1 = 39, then 39 * 31 + 14 + 1 = 1224, stored as 200.
    for (auto& x : b) x = uint8_t(x * 31 + i * 7 + 1);
    const std::string code = vault_engine::recovery_code_from_bytes(b);
    seed("recovery_code", "code" + std::to_string(i), code);
    // The code without its dashes is the form that the recovery_code target expects the canonical
    // reader to return.
    seed("recovery_code", "plain" + std::to_string(i), vault_engine::strip_dashes(code));
  }

  namespace vm = vault_store;
  vm::VaultSettings s = vm::default_vault_settings();
  // In vault_files the tags 0 to 3 stand for settings, profiles, library and catalog. The
  // strict_json copies of these texts carry no tag, as they must begin as plain JSON.
  seed("vault_files", "settings-default", tagged('\0', vm::vault_settings_text(s)));
  s.unified_enabled = true;
  s.unified_salt = "AAAAAAAAAAAAAAAAAAAAAA==";
  s.lock_seconds = 3600;
  seed("vault_files", "settings", tagged('\0', vm::vault_settings_text(s)));
  seed("strict_json", "settings", vm::vault_settings_text(s));
  vm::Profiles profiles;
  vm::VaultProfile p;
  p.id = h.vault_id;
  p.name = "私密";
  p.original_path = h.original_path;
  p.recovery_code_sealed = "AQID";
  profiles.vaults[p.id] = p;
  // Making this text can fail, and then neither profile seed is written.
  if (auto text = vm::profiles_text(profiles)) {
    seed("vault_files", "profiles", tagged('\1', *text));
    seed("strict_json", "profiles", *text);
  }
  vm::LibraryCatalog lib;
  lib.version = 1;
  lib.default_root = "D:\\BrindlecoveVaults";
  lib.roots = {lib.default_root, "E:\\Vaults"};
  lib.vaults[p.id] = {lib.default_root, "1234-ABCD", h.original_path, "私密", 1'700'000'000};
  seed("vault_files", "library", tagged('\2', vm::library_catalog_text(lib)));
  seed("strict_json", "library", vm::library_catalog_text(lib));
  vm::VaultCatalog cat;
  cat.version = 1;
  cat.volume_serial = "1234-ABCD";
  // The per-volume catalog takes over the library's vault entries, so both seeds describe the same
  // vault.
  cat.vaults = lib.vaults;
  seed("vault_files", "catalog", tagged('\3', vm::vault_catalog_text(cat)));
  // Covers number forms the settings above may not show: the largest unsigned 32-bit value, a
  // negative number and an exponent.
  seed("strict_json", "numbers", "{\"a\":\"x\",\"b\":true,\"c\":4294967295,\"d\":[-1,1e3]}");
}

// Seeds for the targets that read text: folder settings, base64, command lines, Windows paths and
// IPC arguments.
void text_seeds() {
  const std::string ini = folder_icons::desktop_ini_text("C:\\Icons\\文件夹.ico");
  seed("desktop_ini", "utf16", folder_icons::encode_ini_utf16(ini));
  const std::string merged = folder_icons::merge_desktop_ini_text(
      "[.ShellClassInfo]\r\nInfoTip=提示\r\nIconFile=x.ico\r\nIconIndex=0\r\n[ViewState]\r\nMode="
      "\r\n",
      "C:\\Icons\\a.ico");
  seed("desktop_ini", "merged-utf8-bom", "\xEF\xBB\xBF" + merged);
  // Drops the first two bytes, the UTF-16 byte order mark, so the reader meets the same text
  // without it.
  seed("desktop_ini", "utf16-no-mark", folder_icons::encode_ini_utf16(merged).substr(2));
  seed("desktop_ini", "ansi", "[.ShellClassInfo]\nIconResource=C:\\a.ico,0\n");

  // 3 x 2 pixels of 4 bytes make the 24. The length is given because the pattern holds zero bytes,
  // and the copy is made before the temporary vector dies at the end of the statement.
  const std::string data(reinterpret_cast<const char*>(rgba_pattern(3, 2, true).data()), 24);
  seed("base64_strict", "bytes", common::base64_encode(data));
  // Two bytes leave the last group of four one character short, so the encoding ends in a single
  // "=".
  seed("base64_strict", "padded", common::base64_encode(std::string_view("ab")));
  seed("base64_strict", "data-url",
       icon_images::data_url("image/png", vault_engine::as_bytes(data)));

  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"prog.exe", "a b", "", "quote\"d", "back\\\\", "tail\\"},
           {"C:\\Program Files\\x.exe", "--flag", "中文 参数"}}) {
    // Joins the arguments with a zero byte between neighbours and none at the end; an empty
    // argument therefore shows as two zero bytes in a row. The argument count in the file names, 6
    // and 3, keeps the two lists apart.
    std::string nul;
    for (size_t i = 0; i < argv.size(); ++i) nul += (i ? std::string(1, '\0') : "") + argv[i];
    seed("command_line", "args" + std::to_string(argv.size()), nul);
    seed("command_line", "line" + std::to_string(argv.size()), platform::join_command_line(argv));
  }

  int i = 0;
  for (std::string_view p :
       {"C:\\Users\\tester\\Pictures\\a.png", "\\\\?\\C:\\a\\..\\b\\.\\c",
        "\\\\server\\share\\dir\\f.txt", "\\\\?\\UNC\\server\\share\\x", "C:relative\\x",
        "\\root\\x", "..\\up\\..\\..\\x", "\\\\.\\COM1", "C:\\a/b//c\\", "D:\\x\0name.ico"})
    seed("windows_paths", "path" + std::to_string(i++), p);

  seed("ipc_args", "create_ico",
       "{\"inputPath\":\"C:\\\\a.png\",\"outputPath\":\"C:\\\\o\\\\a.ico\",\"sizes\":[256,16]}");
  // Uses the five keys that the ipc_args target reads, each with another kind of value: text,
  // null, a list reaching the largest 32-bit number, a flag and a number where a path is wanted.
  seed("ipc_args", "mixed",
       "{\"a\":\"t\",\"path\":null,\"sizes\":[1,4294967295],\"x\":true,\"folderPath\":7}");
}

// The formats libvips writes, and the plainest PNM and BMP forms, of a 5 x 3 RGBA pattern.
void decoder_seeds(const std::vector<uint8_t>& rgba) {
  // libvips has to be started before the first vips call below.
  icon_images::start_vips();
  // libvips does not copy this memory, so rgba must stay alive and unchanged until the image is
  // released after the last save.
  VipsImage* img = vips_image_new_from_memory(rgba.data(), rgba.size(), 5, 3, 4, VIPS_FORMAT_UCHAR);
  FUZZ_CHECK(img != nullptr);
  // Runs one libvips buffer saver; its options are name and value pairs closed by a null. A format
  // that cannot be saved simply gets no seed. The buffer belongs to the caller, and g_free accepts
  // the null left by a failure.
  auto save = [&](const char* name, auto saver, auto... options) {
    void* buf = nullptr;
    size_t len = 0;
    if (saver(img, &buf, &len, options..., nullptr) == 0)
      seed("picture_decode", name, std::string_view(static_cast<const char*>(buf), len));
    g_free(buf);
  };
  save("jpeg", vips_jpegsave_buffer);
  save("gif", vips_gifsave_buffer);
  save("webp", vips_webpsave_buffer);
  save("webp-lossless", vips_webpsave_buffer, "lossless", TRUE);
  save("tiff", vips_tiffsave_buffer);
  save("tiff-deflate", vips_tiffsave_buffer, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
  save("hdr", vips_radsave_buffer);
  g_object_unref(img);

  // Both forms drop alpha: P6 holds raw bytes, P3 the same numbers as text with one pixel on each
  // line.
  std::string p6 = "P6\n5 3\n255\n", p3 = "P3\n# pattern\n5 3\n255\n";
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (size_t k = 0; k < 3; ++k) {
      p6 += char(rgba[i + k]);
      p3 += std::to_string(rgba[i + k]) + (k == 2 ? "\n" : " ");
    }
  seed("picture_decode", "ppm", p6);
  seed("picture_decode", "ppm-ascii", p3);
  // The length is explicit because the samples contain zero bytes: 13 header characters plus 2 x 2
  // samples of two bytes make 21. Samples are big-endian, so the first is 1 and the second 65535.
  seed("picture_decode", "pgm-16", std::string("P5 2 2 65535\n\0\1\xff\xff\x80\0\0\x10", 21));
  // Rows of packed bits start on a new byte, so 9 pixels take two bytes, and two rows add 4 to the
  // 7 header characters.
  seed("picture_decode", "pbm", std::string("P4\n9 2\n\xff\x80\x55\x00", 11));
  seed("picture_decode", "pbm-ascii", "P1\n3 2\n0 1 0\n1 0 1\n");

  // BMP: 24-bit rows of whole words, bottom up, then an 8-bit run-length picture.
  auto bmp = [](int32_t w, int32_t h, uint16_t bpp, uint32_t compression, std::string palette,
                std::string data) {
    std::vector<uint8_t> b = {'B', 'M'};
    // Pixel data starts after the 14-byte file header, the 40-byte info header and the palette: at
    // 54 for the 24-bit picture and at 62 with the two-colour palette.
    const uint32_t offset = uint32_t(54 + palette.size());
    common::append_le32(b, uint32_t(offset + data.size()));
    common::append_le32(b, 0);
    common::append_le32(b, offset);
    common::append_le32(b, 40);
    common::append_le32(b, uint32_t(w));
    common::append_le32(b, uint32_t(h));
    common::append_le16(b, 1);
    common::append_le16(b, bpp);
    common::append_le32(b, compression);
    common::append_le32(b, uint32_t(data.size()));
    common::append_le32(b, 0);  // resolution
    common::append_le32(b, 0);
    common::append_le32(b, uint32_t(palette.size() / 4));  // colours used
    common::append_le32(b, 0);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  std::string rows;
  // The height in the header is positive, which means the bottom row comes first, so y runs
  // downwards. Pixels are stored as blue, green, red.
  for (int y = 2; y >= 0; --y) {
    for (int x = 0; x < 5; ++x) {
      const size_t i = (size_t(y) * 5 + size_t(x)) * 4;
      rows += {char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i])};
    }
    rows += std::string(1, '\0');  // 15 bytes to 16
  }
  seed("picture_decode", "bmp", bmp(5, 3, 24, 0, "", rows));
  // Two entries of four bytes, black and white; the length keeps the zero bytes.
  const std::string palette = std::string("\0\0\0\0\xff\xff\xff\0", 8);
  // Per row: a run of 3 of colour 1, a run of 2 of colour 0, end of line; then end of picture.
  std::string runs;
  for (int y = 0; y < 3; ++y) runs += std::string("\3\1\2\0\0\0", 6);
  runs += std::string("\0\1", 2);
  seed("picture_decode", "bmp-rle8", bmp(5, 3, 8, 1, palette, runs));
}

// Makes the picture seeds from one 5 x 3 pattern: first through the program's own writers, then by
// hand, through libvips and through OpenEXR. A writer that fails costs its own seeds, and the rest
// are still made.
void picture_seeds() {
  const auto rgba = rgba_pattern(5, 3, true);
  // Image sniffing and the PNG filter start from our own PNG and ICO streams.
  auto png = icon_images::encode_png_rgba8(rgba, 5, 3);
  if (png) {
    seed("image_sniff", "png", *png);
    seed("png_chunks", "png", *png);
    if (auto ico = icon_images::wrap_png_as_ico(5, *png)) {
      seed("image_sniff", "ico", *ico);
      seed("cursor_files", "ico", tagged('\2', std::string(ico->begin(), ico->end())));
    }
  }
  // The name joins the length and a letter taken from the first byte, so starts of equal length
  // get different files: "BM" has length 2 and 'B' is 66, 66 % 26 = 14, giving magic2o.
  for (std::string_view s : {"GIF89a\1\0\1\0", "RIFF\0\0\0\0WEBPVP8 ", "\xff\xd8\xff\xe0", "BM",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "qoif", "farbfeld",
                             "DDS |", "\x76\x2f\x31\x01"})
    seed("image_sniff", "magic" + std::to_string(s.size()) + std::string(1, 'a' + s[0] % 26), s);

  cursor_schemes::RgbaImage pic;
  pic.width = 8;
  pic.height = 8;
  pic.pixels = rgba_pattern(8, 8, true);
  const auto cur = cursor_schemes::write_cursor_file(pic, {0.25f, 0.5f});
  // 0x00: ".cur", asking for 32; 0x04 / 0x01: other sizes and ".ani".
  seed("cursor_files", "cur", tagged('\0', std::string(cur.begin(), cur.end())));
  // The two bits combine to the tag 0x0C.
  seed("cursor_files", "cur48", tagged('\x04' | '\x08', std::string(cur.begin(), cur.end())));
  std::vector<cursor_schemes::RgbaImage> frames = {pic, pic};
  // The second frame has the same colours as the first and differs only in being fully opaque.
  frames[1].pixels = rgba_pattern(8, 8, false);
  const auto ani = cursor_schemes::write_ani_file(frames, {0.5f, 0.5f}, 6, "spin");
  seed("cursor_files", "ani", tagged('\1', std::string(ani.begin(), ani.end())));

  // Formats the program only reads: written here in their plainest forms.
  std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 32, 8};
  std::string tga_rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 24, 0x20};
  for (size_t i = 0; i < rgba.size(); i += 4) {
    tga += {char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i]), char(rgba[i + 3])};
    // A run packet holds its length less one under the high bit, so 0x80 repeats the colour once
    // and each pixel gets its own packet.
    tga_rle += {char(0x80 | 0), char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i])};
  }
  seed("picture_tga", "bgra", tga);
  seed("picture_tga", "rle", tga_rle);
  // A colour-mapped 2 x 2 picture: two 24-bit entries, red and green in blue-green-red order, come
  // straight after the header and before the four one-byte indices.
  std::string tga_map = {0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0};
  tga_map += std::string("\x00\x00\xff\x00\xff\x00", 6) + std::string("\0\1\1\0", 4);
  seed("picture_tga", "mapped", tga_map);

  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string ff = "farbfeld" + be32(5) + be32(3);
  // A farbfeld sample is 16 bits, high byte first. The low byte differs from the high one, so
  // swapped or dropped bytes would show: 255 becomes 0xFFAA.
  for (uint8_t v : rgba) ff += {char(v), char(v ^ 0x55)};
  seed("picture_farbfeld", "pattern", ff);

  std::string qoi = "qoif" + be32(5) + be32(3) + std::string{4, 0};
  // Each pixel is written in full behind the 0xFF op, without relying on the pixel before it.
  for (size_t i = 0; i < rgba.size(); i += 4)
    qoi += {char(0xFF), char(rgba[i]), char(rgba[i + 1]), char(rgba[i + 2]), char(rgba[i + 3])};
  // The shorter ops follow: a small difference (0x55), a luma difference (0x90 0x38), a run of two
  // (0xC1) and two index ops. Seven zero bytes and a 1 then end the stream.
  qoi += std::string{char(0x55), char(0x90), char(0x38), char(0xC1), 0, 0};
  qoi += std::string(7, '\0') + "\1";
  seed("picture_qoi", "rgba-ops", qoi);

  // Builds the 4-byte magic and the 124-byte header as 128 zero bytes and fills in fields at their
  // file offsets. The put helper writes little-endian, so these offsets count from the magic, not
  // from the header.
  auto dds_header = [](uint32_t w, uint32_t h, uint32_t pf_flags, std::string_view four,
                       uint32_t bits, std::array<uint32_t, 4> masks) {
    std::string d(128, '\0');
    auto put = [&](size_t at, uint32_t v) {
      for (int k = 0; k < 4; ++k) d[at + k] = char(v >> (8 * k));
    };
    d.replace(0, 4, "DDS ");
    put(4, 124);
    put(8, 0x1007);
    put(12, h);
    put(16, w);
    put(76, 32);
    put(80, pf_flags);
    if (!four.empty()) d.replace(84, 4, four);
    put(88, bits);
    for (int k = 0; k < 4; ++k) put(92 + 4 * k, masks[k]);
    put(108, 0x1000);
    return d;
  };
  // The masks name red as 0xFF0000 in a little-endian word, which is why the loop below stores
  // blue first and alpha last.
  std::string dds = dds_header(5, 3, 0x41, "", 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000});
  for (size_t i = 0; i < rgba.size(); i += 4)
    dds += {char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i]), char(rgba[i + 3])};
  seed("picture_dds", "bgra", dds);
  const std::string block = "\x1f\x00\xe0\x07\x1b\x6c\xb1\xe4";  // two colours, mixed codes
  for (std::string_view four : {"DXT1", "DXT3", "DXT5"}) {
    // Flag 0x4 says that the four letters name the format, so the bit count and masks stay zero.
    std::string d = dds_header(5, 3, 0x4, four, 0, {0, 0, 0, 0});
    // Compressed pictures are stored in 4 x 4 blocks: a width of 5 rounds up to two blocks and a
    // height of 3 to one, hence two rounds.
    for (int i = 0; i < 2; ++i)
      d += (four == "DXT1" ? "" : "\xff\x10\x24\x92\x49\x24\x92\x49") + block;
    seed("picture_dds", std::string(four), d);
  }

  // The general decoder starts from the formats above that their first bytes name (TGA has no
  // magic number, so it never meets one) and from those libvips writes.
  for (auto [name, bytes] : {std::pair{"farbfeld", ff}, {"qoi", qoi}, {"dds", dds}})
    seed("picture_decode", name, bytes);
  if (png) {
    seed("picture_decode", "png", *png);
    if (auto ico = icon_images::wrap_png_as_ico(5, *png)) seed("picture_decode", "ico", *ico);
  }
  decoder_seeds(rgba);

  // OpenEXR through the library's own writer, to a temporary file.
  char tmpl[] = "/tmp/bc-seed-XXXXXX.exr";
  // mkstemps fills in the X characters in place, so tmpl must be a writable array; 4 is the length
  // of ".exr". Only the name is needed, so the descriptor is closed at once.
  const int fd = ::mkstemps(tmpl, 4);
  if (fd >= 0) {
    ::close(fd);
    std::vector<Imf::Rgba> px(15);
    // Red climbs from 0 to 14/15 and alpha falls from 1 to about 0.53, while blue stays at 2.0, a
    // value above 1 that 8-bit formats cannot hold.
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = Imf::Rgba(i / 15.0f, 0.5f, 2.0f, 1.0f - i / 30.0f);
    for (auto compression : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION}) {
      {
        // The inner block matters: the file is completed when the writer is destroyed, so it has
        // to be gone before the bytes are read back. Each compression writes over the same
        // temporary file.
        Imf::RgbaOutputFile out(tmpl, 5, 3, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1,
                                Imf::INCREASING_Y, compression);
        // Strides count pixels, not bytes: 1 to the next pixel and 5 to the next row.
        out.setFrameBuffer(px.data(), 1, 5);
        out.writePixels(3);
      }
      std::ifstream in(tmpl, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      seed("picture_openexr", "c" + std::to_string(int(compression)), bytes);
      seed("picture_decode", "exr-c" + std::to_string(int(compression)), bytes);
    }
    ::unlink(tmpl);
  }
}

// Writes values of several registry types through the normal registry calls into a temporary test
// machine, then takes that machine's hive file as the seed. A failed write aborts the run.
void registry_seeds() {
  platform::TestMachine machine;
  FUZZ_CHECK(
      platform::reg_set(platform::Hive::CurrentUser, "Control Panel\\Cursors", "Arrow",
                        platform::RegValue::expand_sz("%SystemRoot%\\cursors\\aero_arrow.cur")));
  FUZZ_CHECK(platform::reg_set(platform::Hive::CurrentUser, "Control Panel\\Cursors",
                               "Scheme Source", platform::RegValue::dword(2)));
  // 1 << 40 does not fit in 32 bits, so a reader that cut the value down would lose it.
  FUZZ_CHECK(platform::reg_set(platform::Hive::CurrentUser, "Software\\Q", "Big",
                               platform::RegValue::qword(1ull << 40)));
  FUZZ_CHECK(platform::reg_set(platform::Hive::CurrentUser, "Software\\Q", "Bin",
                               platform::RegValue::bin({0, 1, 255})));
  // An empty value name stands for the key's default value.
  FUZZ_CHECK(platform::reg_set(platform::Hive::CurrentUser, "Software\\Q", "",
                               platform::RegValue::multi_sz({"a", "中文"})));
  // This is the path under the machine's root that the registry_hive target overwrites with its
  // input. It is read while the machine still exists.
  std::ifstream in(machine.root() / "registry" / "HKCU.json", std::ios::binary);
  seed("registry_hive", "hkcu", std::string{std::istreambuf_iterator<char>(in), {}});
}

}  // namespace

// Takes exactly one argument, the output folder, and returns 2 with a usage line otherwise. The
// folder must be stored before the seed functions run.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  vault_seeds();
  text_seeds();
  picture_seeds();
  registry_seeds();
  std::printf("%d seeds in %s\n", g_count, g_out.c_str());
  return 0;
}

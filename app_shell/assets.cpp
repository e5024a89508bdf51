/*
 * Answers requests for the embedded page out of the compressed asset table. serve_asset drives the
 * rest: it cuts and decodes the path, lets resolve_asset pick an entry, unpacks its Brotli bytes
 * and derives the content type from the entry's key. An HTML answer also gets a fresh nonce,
 * written into both the document and its policy header, and the two must match. No state is kept
 * between requests.
 */
#include "app_shell/assets.h"
#include "common/text.h"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <algorithm>

namespace app_shell {

bool is_own_page(std::string_view uri) {
  // The origin must end where the text does or a path begins: "brindlecove://localhost.other/"
  // and "brindlecove://localhost:8080/" are other origins.
  return uri.starts_with(kPageOrigin) &&
         (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

// Exact, case-sensitive match. The pointer leads into `assets`, so it holds only while that vector
// is left unchanged.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  for (const auto& a : assets)
    if (a.key == key) return &a;
  return nullptr;
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

std::expected<std::string, std::string> brotli_decompress(std::span<const uint8_t> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected("brotli: out of memory");
  std::string out;
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  BrotliDecoderResult r;
  // Each round yields at most 64 KiB, and the decoder moves next_in and avail_in on by itself. All
  // input is given at the start, so a request for more means truncated data; it ends the loop and
  // is reported as corrupt.
  do {
    uint8_t buf[64 * 1024];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("brotli: corrupt data");
  return out;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = common::ascii_lower(path.substr(dot + 1));
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"bmp", "image/bmp"},         {"ico", "image/x-icon"},
      {"cur", "image/x-icon"},      {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"txt", "text/plain"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},
      {"wasm", "application/wasm"}, {"ani", "application/octet-stream"},
  };
  for (auto& [e, t] : table)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::expected<std::string, std::string> make_nonce() {
  unsigned char raw[16];
  // Fails only without system entropy; a guessable nonce is never sent instead.
  if (RAND_bytes(raw, sizeof raw) != 1)
    return std::unexpected("no random bytes for the style nonce");
  return common::base64_encode(std::span<const uint8_t>(raw, sizeof raw));
}

std::string complete_csp(const AppConfig& config, const AssetTable& assets,
                         const EmbeddedAsset& html, std::string_view nonce) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const auto& s : sources) out += " " + s;
    // Hashes and nonce only extend directives the configuration lists; a missing script-src or
    // style-src is not added.
    if (directive == "script-src") {
      for (const auto& h : assets.script_hashes) out += " " + h;
      for (const auto& h : html.inline_script_hashes) out += " " + h;
    } else if (directive == "style-src") {
      out += " 'nonce-" + std::string(nonce) + "'";
    }
  }
  return out;
}

const EmbeddedAsset* resolve_asset(const AssetTable& assets, std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) p = "index.html";
  auto look = [&](const std::string& k) -> const EmbeddedAsset* {
    return assets.find(k.starts_with('/') ? k : "/" + k);
  };
  // For "/help/" this tries "/help", "/help.html", "/help/index.html" and "/index.html". An
  // unknown path therefore gets the start page, and nullptr means that page is absent too.
  for (const auto& candidate : {p, p + ".html", p + "/index.html", std::string("index.html")})
    if (auto a = look(candidate)) return a;
  return nullptr;
}

// Decodes once, so "%2541" becomes "%41". After a false return, `out` holds only the part decoded
// so far.
bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Two digits must follow: "%41" passes (2 < 3), "%4" fails (2 >= 2).
    if (i + 2 >= in.size()) return false;
    int hi = common::hex_digit_value(in[i + 1]), lo = common::hex_digit_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

HttpResponse serve_asset(const AppConfig& config, const AssetTable& assets, std::string_view path) {
  HttpResponse resp;
  // Cut before decoding, so that an escaped "%3F" stays part of the name instead of starting a
  // query.
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  // A malformed escape is no error here: the path is looked up as it was written, replacing the
  // partial result.
  if (!percent_decode(path, decoded)) decoded = std::string(path);
  const EmbeddedAsset* asset = resolve_asset(assets, decoded);
  if (!asset) {
    resp.status = 404;
    resp.content_type = "text/plain";
    resp.body = "not found";
    return resp;
  }
  auto bytes = brotli_decompress(asset->brotli);
  if (!bytes) {
    resp.status = 500;
    resp.content_type = "text/plain";
    resp.body = bytes.error();
    return resp;
  }
  // Taken from the key found, not the path asked for: "/help" answered with "/index.html" must
  // count as HTML to get its nonce and policy.
  resp.content_type = content_type_for(asset->key);
  resp.body = std::move(*bytes);
  if (resp.content_type == "text/html") {
    auto fresh = make_nonce();
    if (!fresh) {
      // Replaces the whole response, so the unpacked document is not sent without a policy.
      resp = HttpResponse{500, "text/plain", fresh.error(), {}};
      return resp;
    }
    const std::string nonce = *fresh;
    // Each search restarts at the front, which ends only because the nonce does not contain the
    // placeholder.
    for (size_t at; (at = resp.body.find(kStyleNoncePlaceholder)) != std::string::npos;)
      resp.body.replace(at, kStyleNoncePlaceholder.size(), nonce);
    resp.headers.emplace_back("Content-Security-Policy",
                              complete_csp(config, assets, *asset, nonce));
  }
  return resp;
}

}  // namespace app_shell

#pragma once
// Serving the embedded page: look-up with the page's fall-backs, Brotli decoding, content types
// and the content-security policy completed for each HTML response.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/config.h"

namespace app_shell {

// Where the windows' page is served from, over our own scheme.
inline constexpr std::string_view kPageOrigin = "brindlecove://localhost";

// True for an address of our own page: the page origin, alone or followed by a path. The
// bridge answers a window only while it shows such an address; anything it may have been taken
// to (another origin, about:blank, data:, blob:) gets no native command.
bool is_own_page(std::string_view uri);

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;  // "" when absent
};

[[nodiscard]] std::expected<std::string, std::string> brotli_decompress(
    std::span<const uint8_t> data);

// By extension: .html text/html, .js text/javascript, .css text/css, .png image/png, and the
// other picture and data types the asset protocol serves.
std::string content_type_for(std::string_view path);

// A fresh style nonce: 16 random bytes, base64.
[[nodiscard]] std::expected<std::string, std::string> make_nonce();

// The policy for one HTML response: the configured directives in order, script-src completed
// with every script asset's hash and the document's inline-script hashes, style-src with the
// nonce.
std::string complete_csp(const AppConfig& config, const AssetTable& assets,
                         const EmbeddedAsset& html, std::string_view nonce);

// The asset to answer a page path with: trailing "/" dropped, empty means "index.html"; then
// the path, path + ".html", path + "/index.html", "index.html". nullptr when none exists.
const EmbeddedAsset* resolve_asset(const AssetTable& assets, std::string_view path);

// Answers a request of the page's origin (path only; query and fragment are ignored). HTML gets
// its policy in "Content-Security-Policy" and the nonce placed into the document.
HttpResponse serve_asset(const AppConfig& config, const AssetTable& assets, std::string_view path);

// "%41" -> "A". false when an escape is malformed.
[[nodiscard]] bool percent_decode(std::string_view in, std::string& out);

}  // namespace app_shell

/*
 * Serves a miniature site from memory and checks which asset each request path yields, which
 * status and content type it gets, and what content security policy goes with HTML pages. The
 * fixture compresses its pages with Brotli, puts them in an asset table with the hashes of their
 * scripts, and hands that table and a small policy to serve_asset. Expected bodies come from
 * decompressing the same table entries. Percent decoding and the test for the program's own page
 * address are checked without the fixture.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <deque>

#include "app_shell/assets.h"
#include "common/digest.h"
#include "common/text.h"

namespace app_shell {
namespace {

std::vector<uint8_t> compress(const std::string& s) {
  size_t n = BrotliEncoderMaxCompressedSize(s.size());
  std::vector<uint8_t> out(n);
  // n goes in as the capacity of the buffer and comes back as the number of bytes written. The
  // buffer has the worst-case size, so without the resize below the asset would end in unused zero
  // bytes.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// Builds a policy source expression, whose single quotes are part of the syntax. The digest covers
// the exact script bytes, so one changed space in a script gives another hash.
std::string hash_source(const std::string& s) {
  return "'sha256-" + common::base64_encode(common::Sha256::digest(s)) + "'";
}

// A small page: index with an inline script and the nonce placeholder, an agreement page without
// scripts, a bundle and a picture.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/index.html", index_html, {hash_source(inline_script)});
    add("/legal/agreement.html", "<html><body>agreement</body></html>");
    add("/assets/index-abc.js", bundle);
    add("/assets/path-def.js", "export const p = 1;");
    add("/assets/app-icon.png", std::string("\x89PNG\r\n", 6));
    // These hashes belong to the whole table, while the one passed with index.html belongs to that
    // page alone. Their order matters, because the index test compares the complete policy string.
    table.script_hashes = {hash_source(bundle), hash_source("export const p = 1;")};
    config.csp = {{"default-src", {"'self'"}},
                  {"img-src", {"'self'", "data:"}},
                  {"style-src", {"'self'"}},
                  {"script-src", {"'self'"}}};
  }
  // Compresses the text into storage first and then makes the table entry from the stored bytes.
  // The key is moved, so the caller's copy is left alone.
  void add(std::string key, const std::string& text, std::vector<std::string> inline_hashes = {}) {
    storage.push_back(compress(text));
    table.assets.push_back({std::move(key), storage.back(), std::move(inline_hashes)});
  }

  const std::string inline_script = "try{document.x=1}catch(e){}";
  // Built from inline_script, which must stay declared above it because members are initialised in
  // declaration order. The script stands between its tags without added spaces, so its hash
  // matches the page.
  const std::string index_html =
      "<html><head><style nonce=\"__BC_STYLE_NONCE__\">b{}</style><script>" + inline_script +
      "</script></head><body id=root></body></html>";
  const std::string bundle = "console.log('bundle');";
  // Adding to the end of a deque leaves the earlier elements where they are, so references to
  // compressed assets stay valid as more are added. Being declared before table, it is also
  // destroyed after it.
  std::deque<std::vector<uint8_t>> storage;
  AssetTable table;
  AppConfig config;
};

// Each row pairs a requested path with the table key it should reach. Unknown paths end at the
// index page, "/legal/agreement" gains its ".html", trailing slashes, query and fragment are
// dropped, and "%69" is decoded to "i" before the lookup.
TEST_F(AssetsTest, PathsFallBackToThePage) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/legal/agreement", "/legal/agreement.html"},
      {"/legal/agreement.html///", "/legal/agreement.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js?v=1#x", "/assets/index-abc.js"},
      {"/assets/%69ndex-abc.js", "/assets/index-abc.js"},
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto resp = serve_asset(config, table, c.path);
    ASSERT_EQ(resp.status, 200) << c.path;
    // The result of find is used unchecked, so each key in the cases has to be one that SetUp
    // added.
    auto expected = brotli_decompress(table.find(c.key)->brotli);
    ASSERT_TRUE(expected);
    // The index page gets a new nonce in each response and so differs from its stored bytes. HTML
    // cases are therefore checked by type and policy header, and other assets byte for byte.
    if (std::string_view(c.key).ends_with(".html")) {
      EXPECT_EQ(resp.content_type, "text/html") << c.path;
      EXPECT_FALSE(resp.header("Content-Security-Policy").empty()) << c.path;
    } else {
      EXPECT_EQ(resp.body, *expected) << c.path;
    }
  }
}

TEST_F(AssetsTest, ContentTypesByExtension) {
  EXPECT_EQ(serve_asset(config, table, "/assets/index-abc.js").content_type, "text/javascript");
  EXPECT_EQ(serve_asset(config, table, "/assets/app-icon.png").content_type, "image/png");
  EXPECT_EQ(content_type_for("x.css"), "text/css");
  // The extension is matched without regard to case. In the next check the only dot is in a folder
  // name, which must not count as an extension.
  EXPECT_EQ(content_type_for("C:\\a.b\\PIC.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for("C:\\a.b\\noext"), "application/octet-stream");
  EXPECT_TRUE(
      serve_asset(config, table, "/assets/index-abc.js").header("Content-Security-Policy").empty());
}

TEST_F(AssetsTest, IndexPolicyHasScriptHashesInlineHashAndAFreshNonce) {
  auto a = serve_asset(config, table, "/");
  auto b = serve_asset(config, table, "/");
  const std::string csp = a.header("Content-Security-Policy");
  auto nonce_at = csp.find("'nonce-");
  ASSERT_NE(nonce_at, std::string::npos);
  // Skips the seven characters of "'nonce-" and takes the text up to the closing quote.
  const std::string nonce = csp.substr(nonce_at + 7, csp.find('\'', nonce_at + 7) - nonce_at - 7);
  EXPECT_EQ(nonce.size(), 24u);
  // Comparing the whole string fixes the order too: configured directives in turn, the nonce after
  // the style sources, then the table's script hashes followed by the page's inline hash.
  EXPECT_EQ(csp, "default-src 'self'; img-src 'self' data:; style-src 'self' 'nonce-" + nonce +
                     "'; script-src 'self' " + hash_source(bundle) + " " +
                     hash_source("export const p = 1;") + " " + hash_source(inline_script));
  // The style block must carry the same nonce as the header, or a browser would refuse to apply
  // it.
  EXPECT_NE(a.body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_EQ(a.body.find("__BC_STYLE_NONCE__"), std::string::npos);
  EXPECT_NE(b.header("Content-Security-Policy"), csp) << "each response gets its own nonce";
}

// The page was added without inline hashes, so its policy has the table's script hashes and a
// nonce but not the hash of the index page's script.
TEST_F(AssetsTest, AgreementPolicyHasNoInlineScriptHash) {
  const std::string csp =
      serve_asset(config, table, "/legal/agreement.html").header("Content-Security-Policy");
  EXPECT_NE(csp.find(hash_source(bundle)), std::string::npos);
  EXPECT_EQ(csp.find(hash_source(inline_script)), std::string::npos);
  EXPECT_NE(csp.find("'nonce-"), std::string::npos);
}

TEST_F(AssetsTest, CorruptAssetIsAServerFaultNotAPage) {
  static const uint8_t junk[] = {1, 2, 3, 4, 5};
  // These bytes are not a Brotli stream. The key is found but cannot be decompressed, which must
  // give 500 and not the fallback to the index page. With an empty table even that fallback is
  // missing, hence 404 below.
  table.assets.push_back({"/broken.js", junk, {}});
  EXPECT_EQ(serve_asset(config, table, "/broken.js").status, 500);
  AssetTable empty;
  EXPECT_EQ(serve_asset(config, empty, "/").status, 404);
}

TEST(PercentDecode, Escapes) {
  std::string out;
  EXPECT_TRUE(percent_decode("C%3A%5CUsers%5Ca%20b", out));
  EXPECT_EQ(out, "C:\\Users\\a b");
  // Three escapes give the three UTF-8 bytes of a single character. The same string is reused, so
  // the decoder must replace its old content, not append to it.
  EXPECT_TRUE(percent_decode("%E5%9B%BE", out));
  EXPECT_EQ(out, "图");
  // An escape cut off after one digit and one with letters outside the hexadecimal range both make
  // decoding fail.
  EXPECT_FALSE(percent_decode("bad%2", out));
  EXPECT_FALSE(percent_decode("bad%zz", out));
}

// Scheme and host must match in full, with the address ending there or going on with a slash. A
// port, a user name, a longer host or our address inside another one makes the page foreign.
TEST(OwnPage, OnlyOurOriginInTheTopWindowIsOurPage) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"brindlecove://localhost", true},
      {"brindlecove://localhost/", true},
      {"brindlecove://localhost/vault.html?tab=2#top", true},
      // Other origins, however close to ours.
      {"https://localhost/", false},
      {"http://brindlecove://localhost/", false},
      {"brindlecove://localhost.example.com/", false},
      {"brindlecove://localhost:8080/", false},
      {"brindlecove://localhostx/", false},
      {"brindlecove://user@localhost/", false},
      {"asset://localhost/C%3A%5Cpage.html", false},
      // Documents without an origin of their own, or one our page merely made.
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<a href='brindlecove://localhost/'>x</a>", false},
      {"blob:brindlecove://localhost/3f6b2a1e-9c1d-4e55-8a0b-2d7f4c1e0a9b", false},
      // A page the window was taken to: the view's address is no longer ours.
      {"https://update.example.com/#brindlecove://localhost/", false},
      {"file:///tmp/brindlecove://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace app_shell

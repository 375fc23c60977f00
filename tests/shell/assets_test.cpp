/*
 * Builds small in-memory sets of Brotli-compressed files and checks how the shell looks them up,
 * decodes them and serves them. Most tests go through a fixture that compresses plain text, wraps
 * the bytes in asset records and hands those to an asset table; the table is then queried directly
 * or through serve_asset. The tests for damaged data build their table by hand from bytes that do
 * not decode. The remaining tests call the helpers for content types, encoding choice, percent
 * decoding and the page policy without a table.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge_script.h"
#include "shell/shell.h"

namespace {

std::string compress(const std::string& in) {
  // In and out value: it holds the buffer's capacity going into the encoder and the number of
  // bytes written coming out, which is why the string is cut to it afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
  std::string out(size, '\0');
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
  // cannot be used in a function that returns a string.
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
      reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small interface build made at test time, stored the way the build step stores it.
class TestAssets {
 public:
  explicit TestAssets(const std::map<std::string, std::string>& files) {
    // All strings are packed before the next loop takes pointers to them. Growing the vector moves
    // its strings, and a short one keeps its characters inside the string object, so a pointer
    // taken during this loop could be left dangling.
    for (const auto& [path, content] : files) packed_.emplace_back(path, compress(content));
    for (std::size_t i = 0; i < packed_.size(); ++i) {
      const auto& [path, data] = packed_[i];
      shell::EmbeddedAsset a{path.c_str(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()};
      // The size before compression, looked up in the input map since packed_ holds only
      // compressed bytes. For "body{}" it is 6.
      a.raw_size = files.at(path).size();
      // Just this one path gets a gzip form, an ETag and the immutable flag; every other record
      // keeps the defaults, so one table covers both kinds of file. The gzip bytes are a two-byte
      // marker, enough to show they are passed through untouched.
      if (path == "/assets/index-Ab3_x-9Z.js") {
        a.gzip = reinterpret_cast<const unsigned char*>("GZ");
        a.gzip_size = 2;
        a.etag = "\"0123456789abcdef\"";
        a.immutable = true;
      }
      items_.push_back(a);
    }
    // Built last, once items_ has stopped growing, so the array address passed here is not
    // invalidated by a later push_back.
    table_ = std::make_unique<shell::AssetTable>(items_.data(), items_.size());
  }
  // The reference is valid only while the fixture lives, so tests keep the fixture in a named
  // local instead of calling this on a temporary.
  const shell::AssetTable& table() const { return *table_; }

 private:
  // Declaration order matters: members are destroyed in reverse, so the table goes first, then the
  // records, then the strings the records point into.
  std::vector<std::pair<std::string, std::string>> packed_;
  std::vector<shell::EmbeddedAsset> items_;
  std::unique_ptr<shell::AssetTable> table_;
};

const std::string kPage =
    "<!doctype html><html lang=\"zh-CN\"><body><div id=\"root\"></div></body></html>";
const std::string kScript(200000, 'x');  // large enough to need several decoder rounds

TestAssets make_assets() {
  return TestAssets({{"/index.html", kPage},
                     {"/assets/index-A1.js", kScript},
                     {"/assets/index-Ab3_x-9Z.js", kScript},
                     {"/assets/index-B2.css", "body{}"},
                     {"/assets/KaTeX_Main-Regular-abc.woff2", "w2"},
                     {"/assets/KaTeX_Main-Regular-abc.woff", "w1"},
                     {"/assets/KaTeX_Main-Regular-abc.ttf", "tt"},
                     {"/favicon.svg", "<svg/>"},
                     {"/app-icon.png", "\x89PNG"},
                     {"/docs/index.html", "<p>docs</p>"},
                     {"/about.html", "<p>about</p>"}});
}

// Returns the first value whose name matches exactly, including case. A missing header gives an
// empty string, so the tests compare with "" to show that a header was not sent.
std::string header(const shell::ServedAsset& a, const std::string& name) {
  for (const auto& [k, v] : a.headers) {
    if (k == name) return v;
  }
  return "";
}

// The key tells which stored file answered. "/about" has no file of its own and resolves to
// "/about.html", "/docs" resolves to its index, and an extensionless path matching nothing falls
// back to "/index.html". "%5F" decodes to an underscore before the lookup.
TEST(ServeAsset, ResolvesPathsByTheFallbackRules) {
  const TestAssets assets = make_assets();
  struct Case {
    const char* request;
    const char* want_key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/projects/42/reader", "/index.html"},  // a route of the interface gets the page
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/index-A1.js", "/assets/index-A1.js"},
      {"/assets/KaTeX%5FMain-Regular-abc.woff2", "/assets/KaTeX_Main-Regular-abc.woff2"},
      {"assets/index-B2.css", "/assets/index-B2.css"},
      {"/%zz", "/index.html"},          // a malformed escape is kept as written
      {"/v1.2/reader", "/index.html"},  // a dot before the last segment does not make a file
  };
  for (const Case& c : cases) {
    auto served = shell::serve_asset(assets.table(), c.request, "POLICY");
    // GoogleTest evaluates the streamed message only on failure, so error() is not called on a
    // successful result. ASSERT also leaves the test before the dereference below.
    ASSERT_TRUE(served) << c.request << ": " << served.error();
    EXPECT_EQ(served->key, c.want_key) << c.request;
  }
}

TEST(ServeAsset, PageCarriesThePolicyAndScriptsDoNot) {
  const TestAssets assets = make_assets();
  auto page = shell::serve_asset(assets.table(), "/some/route", "POLICY");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, kPage);
  EXPECT_EQ(header(*page, "Content-Security-Policy"), "POLICY");
  EXPECT_EQ(header(*page, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  auto js = shell::serve_asset(assets.table(), "/assets/index-A1.js", "POLICY");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, kScript);
  EXPECT_EQ(header(*js, "Content-Security-Policy"), "");
  EXPECT_EQ(header(*js, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
}

// The type comes from the key alone, so these names need not exist in a table. The extension is
// compared without regard to case, and a name without one gets the generic binary type.
TEST(ServeAsset, ContentTypesByExtension) {
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/app-icon.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},
      {"/d.json", "application/json"},
      {"/UPPER.PNG", "image/png"},
      {"/blob", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::content_type_for(c.key), c.want) << c.key;
}

TEST(ServeAsset, UnknownFileNamesAreNotFoundInsteadOfThePage) {
  const TestAssets assets = make_assets();
  // Each path has a dot in its last segment and so counts as a file name, which rules out the
  // fallback to the page. Otherwise a stale script address would be answered with HTML.
  for (const char* path : {"/assets/index-OLD.js", "/favicon.ico", "/robots.txt",
                           "/assets/missing.css", "/deep/x.map", "/docs/gone.html"}) {
    auto served = shell::serve_asset(assets.table(), path, "P");
    ASSERT_FALSE(served) << path;
    // Adding 1 to the pointer skips the leading slash, since the error names the path without it:
    // "/favicon.ico" gives "asset not found: favicon.ico".
    EXPECT_EQ(served.error(), "asset not found: " + std::string(path + 1)) << path;
  }
}

TEST(ServeAsset, CacheRulesAndFramingFollowTheKindOfFile) {
  const TestAssets assets = make_assets();
  auto page = shell::serve_asset(assets.table(), "/", "P");
  ASSERT_TRUE(page);
  EXPECT_EQ(header(*page, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(*page, "X-Frame-Options"), "DENY");
  auto icon = shell::serve_asset(assets.table(), "/favicon.svg", "P");
  ASSERT_TRUE(icon);
  EXPECT_EQ(header(*icon, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(*icon, "X-Frame-Options"), "");
  auto script = shell::serve_asset(assets.table(), "/assets/index-Ab3_x-9Z.js", "P");
  ASSERT_TRUE(script);
  EXPECT_EQ(header(*script, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header(*script, "ETag"), "\"0123456789abcdef\"");
  EXPECT_EQ(header(*script, "Vary"), "Accept-Encoding");
  EXPECT_EQ(script->body, kScript);
  // Compressing the same text again with the same settings gives the same bytes, so this can be
  // compared with the stream the fixture stored.
  EXPECT_EQ(script->brotli, compress(kScript)) << "the stored stream, sent as it is";
  EXPECT_EQ(script->gzip, "GZ") << "the prepared gzip member";
}

TEST(ServeAsset, PreparedFormsAreOfferedOnlyWhereTheyAreSmaller) {
  const TestAssets assets = make_assets();
  auto page = shell::serve_asset(assets.table(), "/", "P");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->brotli.empty());
  auto tiny = shell::serve_asset(assets.table(), "/assets/index-B2.css", "P");
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(tiny->brotli.empty()) << "brotli of six bytes is not smaller than they are";
  // With no encoded form to choose from, the response does not depend on Accept-Encoding, so no
  // Vary header is expected.
  EXPECT_EQ(header(*tiny, "Vary"), "");
}

// The two flags say which prepared forms exist. Brotli wins when both are possible, a weight of
// zero refuses a form, and names match whole and in any case, so "brotli" is not "br". For "br"
// with no Brotli form the answer is identity even though gzip exists, because the client did not
// list it.
TEST(ChooseEncoding, FollowsWhatTheClientTakes) {
  using shell::Encoding;
  struct Case {
    const char* accept;
    bool br, gz;
    Encoding want;
  };
  const Case cases[] = {
      {"gzip, deflate, br, zstd", true, true, Encoding::kBrotli},
      {"gzip, deflate", true, true, Encoding::kGzip},
      {"br;q=0, gzip", true, true, Encoding::kGzip},
      {"BR", true, true, Encoding::kBrotli},
      {"br;q=0.5", true, true, Encoding::kBrotli},
      {"br;q=0.0, gzip;q=0", true, true, Encoding::kIdentity},
      {"", true, true, Encoding::kIdentity},
      {"identity", true, true, Encoding::kIdentity},
      {"br", false, true, Encoding::kIdentity},
      {"br, gzip", false, true, Encoding::kGzip},
      {"x-gzip", true, true, Encoding::kGzip},
      {"brotli, gzipped", true, true, Encoding::kIdentity},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::choose_encoding(c.accept, c.br, c.gz), c.want) << c.accept;
}

// "/nowhere" would normally fall back to the page, but this table has none. The error names the
// requested path, not "/index.html".
TEST(ServeAsset, MissingPageIsAnError) {
  const TestAssets assets(std::map<std::string, std::string>{{"/assets/a.js", "1"}});
  auto served = shell::serve_asset(assets.table(), "/nowhere", "P");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: nowhere");
}

TEST(ServeAsset, CorruptStreamIsAnErrorNotACrash) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  const shell::EmbeddedAsset items[] = {{"/index.html", junk, sizeof junk}};
  shell::AssetTable table(items, 1);
  EXPECT_FALSE(shell::serve_asset(table, "/", "P"));
  // The second request comes after a decode has already been tried, so it checks that a failed
  // attempt is not later taken for an empty but valid body.
  EXPECT_FALSE(shell::serve_asset(table, "/", "P")) << "and stays an error once decoded";
}

TEST(AssetTable, EachAssetIsDecodedOnceAndKept) {
  const TestAssets assets = make_assets();
  auto first = assets.table().get("/assets/index-A1.js");
  auto second = assets.table().get("/assets/index-A1.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, kScript);
  EXPECT_EQ(first->data(), second->data()) << "the same bytes, not a fresh copy";
}

TEST(AssetTable, DecodesAPageAndTheSameOriginFilesItNames) {
  const std::string page =
      "<!doctype html><html><head><link rel=\"icon\" href=\"/favicon.svg\">"
      "<script type=\"module\" crossorigin src=\"/assets/index-A1.js\"></script>"
      "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-B2.css\">"
      "<script src=\"/assets/gone-Z9.js\"></script>"
      "<link rel=\"stylesheet\" href=\"https://example.invalid/x.css\">"
      "<a href=\"/index.html\">self</a></head><body></body></html>";
  const TestAssets assets(std::map<std::string, std::string>{{"/index.html", page},
                                                             {"/assets/index-A1.js", kScript},
                                                             {"/assets/index-B2.css", "body{}"},
                                                             {"/assets/Later-C3.js", "lazy"},
                                                             {"/favicon.svg", "<svg/>"}});
  // The page, its script, stylesheet and icon; not the missing file, the other origin, the page
  // itself a second time, nor a file the page does not name.
  EXPECT_EQ(assets.table().decode_page_and_references("/index.html"), 4u);
  auto script = assets.table().get("/assets/index-A1.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, kScript);
  EXPECT_EQ(assets.table().decode_page_and_references("/nowhere.html"), 0u);
}

TEST(AssetTable, DecodingAPageBesideRequestsGivesTheSameBytes) {
  const std::string page = "<script type=\"module\" src=\"/assets/index-A1.js\"></script>";
  const TestAssets assets(
      std::map<std::string, std::string>{{"/index.html", page}, {"/assets/index-A1.js", kScript}});
  std::size_t decoded = 0;
  // The new thread and the request below may reach the script in either order, and the
  // expectations hold for both.
  std::thread beside([&] { decoded = assets.table().decode_page_and_references("/index.html"); });
  auto served = shell::serve_asset(assets.table(), "/assets/index-A1.js", "P");
  // Joined before the first ASSERT, since an early return would destroy a joinable thread and
  // terminate the program. The join also makes it safe to read decoded here.
  beside.join();
  ASSERT_TRUE(served);
  // Page plus script, even when the request on this thread decoded the script first.
  EXPECT_EQ(decoded, 2u);
  EXPECT_EQ(served->body, kScript);
  EXPECT_EQ(served->body.data(), assets.table().get("/assets/index-A1.js")->data());
}

// The names of the other files come from the page's text, so if the page fails there is nothing to
// follow and the count is 0.
TEST(AssetTable, AnUndecodablePageDecodesNothing) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  const shell::EmbeddedAsset items[] = {{"/index.html", junk, sizeof junk}};
  shell::AssetTable table(items, 1);
  EXPECT_EQ(table.decode_page_and_references("/index.html"), 0u);
}

// Decoding works on bytes first: three escapes join into one Chinese character, while a lone 0xFF
// is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The cut-off escape "%4" stays as
// written.
TEST(PercentDecode, ReplacesInvalidUtf8) {
  EXPECT_EQ(shell::percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(shell::percent_decode("/%E4%B8%AD"), "/中");
  EXPECT_EQ(shell::percent_decode("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode("/%4"), "/%4");
}

TEST(PagePolicy, AddsTheBridgeScriptHashToScriptSources) {
  const std::string csp = shell::generate_context().csp;
  // A recording plays in the page from a blob of its bytes (media-src).
  EXPECT_EQ(csp.size(), 123u);
  const std::string policy = shell::page_policy(csp);
  const std::string& hash = shell::bridge_script_hash();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(hash.rfind("'sha256-", 0), 0u);
  // A SHA-256 digest has 32 bytes, which Base64 writes as 44 characters including padding; with
  // the 9 of the quoted prefix that makes 53.
  EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44);
  EXPECT_EQ(policy,
            "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                hash + "; frame-ancestors 'none'");
  // A configured framing rule is kept as it is.
  EXPECT_EQ(shell::page_policy("frame-ancestors 'self'; script-src 'self'"),
            "frame-ancestors 'self'; script-src 'self' " + hash);
}

}  // namespace

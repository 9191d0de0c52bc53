// Expected values come from Node's built-in URL and URLSearchParams, a conforming implementation;
// the differential test below re-checks the whole table against node when it is installed.
#include "qep/base/url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/testing/node_script.hpp"
#include "qep/testing/temp_dir.hpp"

namespace qep::base {
namespace {

using namespace std::literals;

constexpr std::optional<std::string_view> kFails = std::nullopt;

struct UrlCase {
  std::string_view input;
  std::string_view base;  // empty: parsed without a base
  std::optional<std::string_view> href;
};

const UrlCase kUrlCases[] = {
    // Case, default port, surrounding controls and spaces, tabs and newlines.
    {"HTTPS://WWW.Example.COM.AU:443/jobs?a=b", "", "https://www.example.com.au/jobs?a=b"},
    {"  https://example.com/x  ", "", "https://example.com/x"},
    {"\x01\x1f https://example.com/x\x00 \x7f"sv, "", "https://example.com/x%00%20%7F"},
    {"\t\nhttps://exa\tmple.com/a\nb\r", "", "https://example.com/ab"},
    {"https://www.example.com.au/job/0012?x=1#frag", "",
     "https://www.example.com.au/job/0012?x=1#frag"},
    {"https://example.com/job/12%33", "", "https://example.com/job/12%33"},
    {"https:\\\\example.com\\x", "", "https://example.com/x"},
    {"https:example.com/x", "", "https://example.com/x"},
    {"https:///example.com/x", "", "https://example.com/x"},
    {"https://example.com./", "", "https://example.com./"},
    {"http://localhost:3000/", "", "http://localhost:3000/"},
    {"https://exa mple.com/", "", kFails},
    {"https://exa%20mple.com/", "", kFails},
    {"https://exa<mple.com/", "", kFails},
    {"https://exa\x01mple.com/", "", kFails},
    // Ports.
    {"https://example.com:99999/", "", kFails},
    {"https://example.com:65535/", "", "https://example.com:65535/"},
    {"https://example.com:65536/", "", kFails},
    {"http://example.com:0080/", "", "http://example.com/"},
    {"http://example.com:/", "", "http://example.com/"},
    {"https://example.com:8a/", "", kFails},
    {"https://example.com:0/", "", "https://example.com:0/"},
    {"https://example.com:+1/", "", kFails},
    {"ftp://example.com:21/a", "", "ftp://example.com/a"},
    // IPv4 number forms.
    {"http://127.1/", "", "http://127.0.0.1/"},
    {"http://127.0.0.2:8080/", "", "http://127.0.0.2:8080/"},
    {"http://0x7f.1/", "", "http://127.0.0.1/"},
    {"http://0177.0.0.1/", "", "http://127.0.0.1/"},
    {"http://2130706433/", "", "http://127.0.0.1/"},
    {"http://192.168.1.5/", "", "http://192.168.1.5/"},
    {"http://1.2.3.0x/", "", "http://1.2.3.0/"},
    {"http://256.0.0.1/", "", kFails},
    {"http://1.2.3.4.5/", "", kFails},
    {"http://1.2.3.4.5.a/", "", "http://1.2.3.4.5.a/"},
    {"http://4294967296/", "", kFails},
    {"http://09/", "", kFails},
    {"http://a.0x1/", "", kFails},
    {"http://1..2/", "", kFails},
    {"http://1.2.3.4./", "", "http://1.2.3.4/"},
    {"http://0xffffffff/", "", "http://255.255.255.255/"},
    {"http://0x100000000/", "", kFails},
    {"http://256.256.256.256/", "", kFails},
    // IPv6.
    {"http://[::1]:8080/", "", "http://[::1]:8080/"},
    {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/"},
    {"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/"},
    {"http://[0:1:0:1:0:1:0:1]/", "", "http://[0:1:0:1:0:1:0:1]/"},
    {"http://[2001:DB8::]/", "", "http://[2001:db8::]/"},
    {"http://[::ffff:127.0.0.1]/", "", "http://[::ffff:7f00:1]/"},
    {"http://[::]/", "", "http://[::]/"},
    {"http://[1::2::3]/", "", kFails},
    {"http://[1:2:3:4:5:6:7:8:9]/", "", kFails},
    {"http://[::1/", "", kFails},
    {"http://[::1.2.3]/", "", kFails},
    {"http://[1:2:3:4:5:6:1.2.3.4]/", "", "http://[1:2:3:4:5:6:102:304]/"},
    {"http://[::1.2.3.256]/", "", kFails},
    // Credentials.
    {"https://user:p%40ss w@example.com/", "", "https://user:p%40ss%20w@example.com/"},
    {"https://a@b@example.com/", "", "https://a%40b@example.com/"},
    {"https://user:pa:ss@example.com/", "", "https://user:pa%3Ass@example.com/"},
    {"https://:@example.com/", "", "https://example.com/"},
    {"https://user@/x", "", kFails},
    // Empty query and fragment stay; percent-encode sets; dot segments.
    {"https://example.com/?", "", "https://example.com/?"},
    {"https://example.com/#", "", "https://example.com/#"},
    {"https://example.com?#", "", "https://example.com/?#"},
    {"https://example.com/s?q=a b&c='\"<>`#f a<>`\"", "",
     "https://example.com/s?q=a%20b&c=%27%22%3C%3E`#f%20a%3C%3E%60%22"},
    {"https://example.com/a b/ü/{x}`^|", "", "https://example.com/a%20b/%C3%BC/%7Bx%7D%60^|"},
    {"https://example.com/a/b/../c/./d", "", "https://example.com/a/c/d"},
    {"https://example.com/a/%2e%2E/b/./%2e", "", "https://example.com/b/"},
    {"https://example.com/a/..", "", "https://example.com/"},
    {"https://example.com/../..?x", "", "https://example.com/?x"},
    {"https://example.com/a/..%2f/b", "", "https://example.com/a/..%2f/b"},
    {"https://example.com/?q=é'#é\0x"sv, "", "https://example.com/?q=%C3%A9%27#%C3%A9%00x"},
    // Non-ASCII and percent-encoded hosts. Node 20 lets a right-to-left letter into a
    // left-to-right label ("a\u05d0") although the bidi rule refuses it, so no such case is here.
    {"https://bücher.example/", "", "https://xn--bcher-kva.example/"},
    {"https://BÜCHER.example/", "", "https://xn--bcher-kva.example/"},
    {"http://faß.de/", "", "http://xn--fa-hia.de/"},
    {"http://例え。テスト/", "", "http://xn--r8jz45g.xn--zckzah/"},
    {"http://ex%61mple.com/", "", "http://example.com/"},
    {"http://%zz/", "", kFails},
    {"http://xn--/", "", kFails},
    {"http://xn--bcher-kva.example/", "", "http://xn--bcher-kva.example/"},
    {"http://a\u200db.com/", "", kFails},
    {"http://\u05d0a.com/", "", kFails},
    {"http://a.\u05d01.com/", "", "http://a.xn--1-zhc.com/"},
    {"http://xn--a.com/", "", kFails},
    {"http://-x.com/", "", "http://-x.com/"},
    // Other schemes.
    {"mailto:x@y", "", "mailto:x@y"},
    {"MAILTO:X@Y?subject=a b#c", "", "mailto:X@Y?subject=a%20b#c"},
    {"javascript:alert(1)", "", "javascript:alert(1)"},
    {"file:///C|/x/../..", "", "file:///C:/"},
    {"file://localhost/etc/", "", "file:///etc/"},
    {"ftp://localhost/", "", "ftp://localhost/"},
    {"foo://Host/a b?c d#e f", "", "foo://Host/a%20b?c%20d#e%20f"},
    {"foo:/.//p", "", "foo:/.//p"},
    {"", "", kFails},
    {"example.com", "", kFails},
    {"https://", "", kFails},
    {"http:", "", kFails},
    // Relative references.
    {"v1/scans", "https://h/api", "https://h/v1/scans"},
    {"v1/scans", "https://h/api/", "https://h/api/v1/scans"},
    {"healthz", "https://h/api/", "https://h/api/healthz"},
    {"v1/usage?cursor=abc", "https://h/api/", "https://h/api/v1/usage?cursor=abc"},
    {"", "https://h/a/b?q#f", "https://h/a/b?q"},
    {"?x", "https://h/a/b", "https://h/a/b?x"},
    {"#y", "https://h/a/b?q", "https://h/a/b?q#y"},
    {"../c", "https://h/a/b", "https://h/c"},
    {"//other.example/p", "https://h/a/b", "https://other.example/p"},
    {"/root", "https://h:8443/a/b", "https://h:8443/root"},
    {"\\x", "https://h/a/b", "https://h/x"},
    {"..\\..\\x?y#z", "https://h/a/b/c", "https://h/x?y#z"},
    {"//Other.Example:443", "https://h/a", "https://other.example/"},
    {"https:x", "https://h:8443/a/", "https://h:8443/a/x"},
    {"http:x", "https://h/a/", "http://x/"},
    {"#f", "mailto:x@y", "mailto:x@y#f"},
    {"z", "mailto:x@y", kFails},
    {"/d", "file:///C:/a/b", "file:///C:/d"},
};

struct FormCase {
  std::string_view text;
  std::string_view encoded;
};

const FormCase kFormCases[] = {
    {"rust dev & ops", "rust+dev+%26+ops"},        {"245,243", "245%2C243"},
    {"*-._~!'()", "*-._%7E%21%27%28%29"},          {"a+b=c/d?#%", "a%2Bb%3Dc%2Fd%3F%23%25"},
    {"café 東京", "caf%C3%A9+%E6%9D%B1%E4%BA%AC"}, {"", ""},
};

[[nodiscard]] std::optional<std::string> parse_case(const UrlCase& c) {
  std::optional<Url> url;
  if (c.base.empty()) {
    url = parse_url(c.input);
  } else {
    const auto base = parse_url(c.base);
    if (!base) return "(base did not parse)";
    url = parse_url(c.input, &*base);
  }
  if (!url) return std::nullopt;
  return url->href();
}

std::string describe(const std::optional<std::string>& href) {
  return href ? *href : "(failure)";
}

TEST(Url, TableMatchesExpectedHref) {
  for (const UrlCase& c : kUrlCases) {
    const std::optional<std::string> expected =
        c.href ? std::optional<std::string>(*c.href) : std::nullopt;
    EXPECT_EQ(describe(parse_case(c)), describe(expected))
        << "input " << nlohmann::json(std::string(c.input)).dump() << " base " << c.base;
  }
}

TEST(Url, SerialisedHrefParsesToItself) {
  for (const UrlCase& c : kUrlCases) {
    const auto href = parse_case(c);
    if (!href) continue;
    EXPECT_EQ(describe(parse_case({*href, "", std::nullopt})), *href);
  }
}

TEST(Url, RecordParts) {
  const auto url = parse_url("HTTPS://User:P%41ss@Example.COM:8443/a/b?cursor=a%2Bb&x=1+2&&y#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "P%41ss");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host_kind, HostKind::domain);
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->host_with_port(), "example.com:8443");
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->path_and_query(), "/a/b?cursor=a%2Bb&x=1+2&&y");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->href_without_fragment(),
            "https://User:P%41ss@example.com:8443/a/b?cursor=a%2Bb&x=1+2&&y");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(url->query_pairs(), (Pairs{{"cursor", "a+b"}, {"x", "1 2"}, {"y", ""}}));

  const auto bare = parse_url("https://example.com:443?");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->fragment, std::nullopt);
  EXPECT_FALSE(bare->has_credentials());

  const auto v6 = parse_url("http://[0:0:0:0:0:0:0:1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_kind, HostKind::ipv6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->hostname(), "::1");
  EXPECT_EQ(parse_url("http://127.1/")->host_kind, HostKind::ipv4);

  const auto mail = parse_url("mailto:x@y");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->host_kind, HostKind::none);
  EXPECT_EQ(mail->path, "x@y");
  EXPECT_FALSE(mail->is_special());
  EXPECT_TRUE(parse_url("ftp://localhost/")->is_special());
}

TEST(Url, JoinAndHostHelpers) {
  const auto base = parse_url("https://h/api/");
  ASSERT_TRUE(base);
  EXPECT_EQ(join_url(*base, "v1/scans/abc")->href(), "https://h/api/v1/scans/abc");
  EXPECT_EQ(parse_special_host("WWW.Example.COM"), "www.example.com");
  EXPECT_EQ(parse_special_host("0x7f.1"), "127.0.0.1");
  EXPECT_EQ(parse_special_host("[::1]"), "[::1]");
  EXPECT_EQ(parse_special_host("bücher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(parse_special_host("exa mple.com"), std::nullopt);
  EXPECT_EQ(parse_special_host(""), std::nullopt);
}

TEST(Url, FormUrlencoded) {
  for (const FormCase& c : kFormCases) {
    EXPECT_EQ(form_urlencode(c.text), c.encoded) << c.text;
    const auto decoded = form_urldecode("k=" + std::string(c.encoded));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].second, c.text);
  }
  EXPECT_EQ(form_urlencode_pairs(
                {{"keywords", "rust dev"}, {"where", "Sydney NSW"}, {"worktype", "245,243"}}),
            "keywords=rust+dev&where=Sydney+NSW&worktype=245%2C243");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_urldecode("a=%zz&=b&c==&%FF"),
            (Pairs{{"a", "%zz"}, {"", "b"}, {"c", "="}, {"\xEF\xBF\xBD", ""}}));
}

// Runs node once over every table input. Inputs travel in a temporary file, never on a command
// line.
constexpr const char* kNodeScript = R"(
const fs = require('fs');
const input = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
const href = ([text, base]) => {
  try { return (base === '' ? new URL(text) : new URL(text, base)).href; } catch { return null; }
};
const form = (text) => new URLSearchParams([['k', text]]).toString().slice(2);
process.stdout.write(JSON.stringify({ urls: input.urls.map(href), forms: input.forms.map(form) }));
)";

TEST(Url, AgreesWithNode) {
  const auto node = qep::testing::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH, so the differential check cannot run";

  nlohmann::json input = {{"urls", nlohmann::json::array()}, {"forms", nlohmann::json::array()}};
  for (const UrlCase& c : kUrlCases) {
    input["urls"].push_back({std::string(c.input), std::string(c.base)});
  }
  for (const FormCase& c : kFormCases) input["forms"].push_back(std::string(c.text));
  const qep::testing::TempDir temp("qep-url-test");
  const std::filesystem::path file = temp.path() / "cases.json";
  std::ofstream(file, std::ios::binary) << input.dump();
  const std::string output = qep::testing::run_node(*node, kNodeScript, {file.string()});

  const auto answer = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << "node answered: " << output;
  const auto& urls = answer.at("urls");
  ASSERT_EQ(urls.size(), std::size(kUrlCases));
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::optional<std::string> expected =
        urls[i].is_null() ? std::nullopt : std::optional(urls[i].get<std::string>());
    EXPECT_EQ(describe(parse_case(kUrlCases[i])), describe(expected))
        << "input " << nlohmann::json(std::string(kUrlCases[i].input)).dump();
  }
  const auto& forms = answer.at("forms");
  ASSERT_EQ(forms.size(), std::size(kFormCases));
  for (std::size_t i = 0; i < forms.size(); ++i) {
    EXPECT_EQ(form_urlencode(kFormCases[i].text), forms[i].get<std::string>());
  }
}

}  // namespace
}  // namespace qep::base

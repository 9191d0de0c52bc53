#pragma once
// URL parsing and serialisation after the WHATWG URL standard, for the special schemes http and
// https (other schemes, ftp and file included, go through the same state machine: opaque paths
// such as "mailto:x@y" and opaque hosts), with relative joining against a base and the
// application/x-www-form-urlencoded serialiser. Non-ASCII hosts go through UTS #46 (ICU).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qep::base {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;  // percent-encoded as serialised
  HostKind host_kind = HostKind::none;
  // Serialised host: lower-case ASCII domain, dotted IPv4, "[v6]" compressed, or the
  // percent-encoded opaque host of a non-special scheme; "" for none and for the empty host.
  std::string host;
  std::optional<std::uint16_t> port;  // absent when empty or the scheme's default
  // Special schemes: the path segments joined with "/", always starting with "/".
  // Other schemes: the opaque path, or the serialised segments ("/a/b"; "" when there are none).
  std::string path;
  std::optional<std::string> query;     // without "?"; "" when the input had a bare "?"
  std::optional<std::string> fragment;  // without "#"; "" when the input had a bare "#"

  bool is_special() const;
  // True for URLs such as "mailto:x@y" whose path is one opaque string (never starts with "/").
  bool has_opaque_path() const { return host_kind == HostKind::none && !path.starts_with('/'); }
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The host without the brackets of an IPv6 address (e.g. "::1"), for host comparisons.
  std::string hostname() const;
  // The full serialisation (the standard's href).
  std::string href() const;
  // href without the fragment.
  std::string href_without_fragment() const;
  // The serialised path + "?" + query (the query part only when present); nothing is decoded.
  std::string path_and_query() const;
  // Host with ":port" when a non-default port is present.
  std::string host_with_port() const;

  // Query pairs decoded as application/x-www-form-urlencoded ("+" is a space).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` (absolute, or relative when a base is given). nullopt is "failure" in the
// standard's sense. Leading/trailing C0 controls and spaces are stripped, tabs and newlines
// removed, backslashes treated as "/" for special schemes.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Joins a relative reference against a base (same as parse_url(input, &base)).
[[nodiscard]] std::optional<Url> join_url(const Url& base, std::string_view reference);

// application/x-www-form-urlencoded byte serialiser: keeps ASCII alphanumerics and *-._,
// space becomes "+", every other byte "%XX" in upper case.
std::string form_urlencode(std::string_view text);
// Serialises pairs as k=v joined by "&".
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
// Decodes application/x-www-form-urlencoded text into pairs.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text);

// The host as the standard's host parser gives it for a special scheme (lower-cased, IDNA
// to ASCII through UTS #46, IPv4 number forms, IPv6 compressed in brackets), or nullopt.
[[nodiscard]] std::optional<std::string> parse_special_host(std::string_view input);

}  // namespace qep::base

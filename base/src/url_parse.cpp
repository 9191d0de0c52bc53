// The URL standard's basic URL parser (without state override), as a byte-wise state machine
// over UTF-8 input. Every branch the standard decides on is ASCII, so working on bytes gives the
// same result as working on code points once invalid UTF-8 has been replaced.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url_internal.hpp"

namespace qep::base {
namespace {

using namespace url_detail;

// One state per step of the basic parser; each loop iteration handles the byte at the pointer in
// the current state.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The URL record while parsing: the path as a list of segments, as the standard keeps it.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  // Kind and serialised form together, as parse_host returns them.
  Host host;
  std::optional<std::uint16_t> port;
  // When opaque is set, opaque_path holds the whole path and segments is not used.
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }
};

// Rebuilds segments from a path that starts with '/', as to_url writes it. "/a/b/" gives "a", "b"
// and ""; "/" gives one empty segment; an empty or opaque path gives none.
std::vector<std::string> split_segments(const Url& url) {
  std::vector<std::string> segments;
  if (url.has_opaque_path() || url.path.empty()) return segments;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = url.path.find('/', start);
    if (slash == std::string::npos) {
      segments.push_back(url.path.substr(start));
      return segments;
    }
    segments.push_back(url.path.substr(start, slash - start));
    start = slash + 1;
  }
}

// Each segment gets a leading '/', so no segments give an empty path and one empty segment gives
// "/".
Url to_url(Record&& r) {
  Url url;
  url.scheme = std::move(r.scheme);
  url.username = std::move(r.username);
  url.password = std::move(r.password);
  url.host_kind = r.host.kind;
  url.host = std::move(r.host.serialized);
  url.port = r.port;
  if (r.opaque) {
    url.path = std::move(r.opaque_path);
  } else {
    for (const std::string& segment : r.segments) {
      url.path += '/';
      url.path += segment;
    }
  }
  url.query = std::move(r.query);
  url.fragment = std::move(r.fragment);
  return url;
}

// Accepts both "c:" and "c|"; only the colon form counts as normalised.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter starts the string only when it is the whole string or is followed by '/',
// backslash, '?' or '#': "c:/x" qualifies, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// "%2e" in any case counts as a dot, so "%2E%2e" is a double dot too.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// A file URL whose only segment is a normalised drive letter keeps it, so ".." cannot climb above
// "c:".
void shorten_path(Record& url) {
  if (url.scheme == "file" && url.segments.size() == 1 &&
      is_normalized_windows_drive_letter(url.segments[0])) {
    return;
  }
  if (!url.segments.empty()) url.segments.pop_back();
}

// Strips leading and trailing C0 controls and spaces, removes tabs and newlines, and replaces
// invalid UTF-8.
std::string preprocess(std::string_view input) {
  // Bytes up to 0x20 are the C0 controls and space. Replacement runs last, so the parser only ever
  // sees valid UTF-8.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
    input.remove_suffix(1);
  }
  std::string cleaned;
  cleaned.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return replace_invalid_utf8(cleaned);
}

constexpr int kEof = -1;

// buffer collects the text of the current state (scheme, userinfo, host, port, path segment or
// query) and is cleared before the next state uses it; a drive letter in file_host is the one case
// carried over.
[[nodiscard]] std::optional<Url> run_parser(const std::string& input, const Url* base) {
  Record url;
  State state = State::scheme_start;
  std::string buffer;
  // These flags live across iterations: '@' and ':' handling spans several '@' bytes, and bracket
  // tracking spans the host bytes.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // Looks one byte past the pointer without reading out of range.
  const auto remaining_starts_with = [&](std::ptrdiff_t pointer, char ch) {
    return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == ch;
  };
  const auto rest_from = [&](std::ptrdiff_t pointer) {
    return std::string_view(input).substr(static_cast<std::size_t>(pointer));
  };

  // Decrementing pointer makes the next iteration read the same byte again in the new state, and
  // pointer = -1 restarts from the first byte. The loop stops after an iteration that leaves
  // pointer at or past the end, so a state that steps back at kEof hands the end to its next
  // state.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = pointer < size ? static_cast<unsigned char>(input[pointer]) : kEof;
    // Evaluated where used: the relative state sets the scheme just before asking.
    const auto special_slash = [&] { return c == '/' || (url.special() && c == '\\'); };
    const auto authority_end = [&] { return c == kEof || special_slash() || c == '?' || c == '#'; };

    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --pointer;
        }
        break;

      case State::scheme:
        if (c != kEof &&
            (is_ascii_alpha(static_cast<unsigned char>(c)) ||
             is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          // file always goes to the file state. A special scheme equal to the base's may still be
          // relative, and any other special scheme needs an authority. A non-special scheme
          // followed by '/' may have one; otherwise the rest is an opaque path.
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(pointer, '/')) {
            state = State::path_or_authority;
            ++pointer;
          } else {
            url.opaque = true;
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer.clear();
          url.scheme.clear();
          state = State::no_scheme;
          pointer = -1;
        }
        break;

      case State::no_scheme:
        // Without a scheme a base is required. A base with an opaque path only accepts a bare
        // fragment, e.g. "#x" against "mailto:a" keeps "mailto:a" and sets the fragment "x".
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return std::nullopt;
        if (base->has_opaque_path() && c == '#') {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        if (special_slash()) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = Host{base->host_kind, base->host};
          url.port = base->port;
          url.segments = split_segments(*base);
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        // For special schemes a backslash counts as '/'. A second slash starts a new authority; a
        // single slash keeps the base's authority and starts the path.
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = Host{base->host_kind, base->host};
          url.port = base->port;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // Both slashes are consumed when present. Otherwise the byte is re-read in the next state,
        // which skips any mix of slashes and backslashes, so "http:h" still reaches the authority.
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        // Each '@' moves the text since the previous one into the credentials, and an earlier '@'
        // is kept as "%40". Only the first ':' across all of them separates username from
        // password, so "a:b@c@d" gives username "a", password "b%40c" and host "d".
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (buffer[i] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   std::string_view(buffer).substr(i, 1), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (authority_end()) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // A ':' inside brackets belongs to an IPv6 address, as in "[::1]:8080". Outside brackets
        // it starts the port, which first needs a non-empty host.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (authority_end()) {
          --pointer;
          // Special schemes need a host. Non-special ones pass an empty buffer to parse_host as
          // opaque, which gives an empty host.
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer += static_cast<char>(c);
        } else if (authority_end()) {
          if (!buffer.empty()) {
            unsigned long port = 0;
            for (const char digit : buffer) {
              port = port * 10 + static_cast<unsigned long>(digit - '0');
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        // A file URL starts with an empty host. Without a leading slash and with a file base, it
        // inherits the base's host, path and query. A rest that starts with a drive letter
        // replaces the base path instead of shortening it.
        url.scheme = "file";
        url.host = Host{HostKind::empty, ""};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = Host{base->host_kind, base->host};
          url.segments = split_segments(*base);
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from(pointer))) {
              shorten_path(url);
            } else {
              url.segments.clear();
            }
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = Host{base->host_kind, base->host};
            const std::vector<std::string> base_segments = split_segments(*base);
            if (!starts_with_windows_drive_letter(rest_from(pointer)) && !base_segments.empty() &&
                is_normalized_windows_drive_letter(base_segments[0])) {
              url.segments.push_back(base_segments[0]);
            }
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          // The pointer steps back first so that the next state sees the delimiter.
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = Host{HostKind::empty, ""};
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (host->serialized == "localhost") host = Host{HostKind::empty, ""};
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        // Special schemes consume one leading '/' or backslash here; non-special ones consume only
        // '/'. A non-special URL that ends right after its host gets an empty path.
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path:
        if (c == kEof || special_slash() || c == '?' || c == '#') {
          // ".." drops the last segment, and at the end of the path it adds an empty one so the
          // result ends in '/': "/a/b/.." gives "/a/". A "." adds an empty segment only at the end
          // and is otherwise dropped, so "/a/./b" gives "/a/b".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!special_slash()) url.segments.emplace_back();
          } else if (is_single_dot(buffer) && !special_slash()) {
            url.segments.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // A drive letter as the first segment of a file URL is normalised, so "c|" becomes
            // "c:".
            if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.segments.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          // Bytes are encoded as they arrive, so the dot checks see encoded text; '%' and '.' are
          // not in the path set, which keeps "%2e" recognisable.
          append_percent_encoded(buffer, std::string_view(input).substr(pointer, 1),
                                 EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          // Only controls and non-ASCII bytes are encoded in an opaque path; spaces stay as they
          // are.
          append_percent_encoded(url.opaque_path, std::string_view(input).substr(pointer, 1),
                                 EncodeSet::c0_control);
        }
        break;

      case State::query:
        // The query is collected raw and encoded in one go at '#' or at the end; special schemes
        // also encode the apostrophe.
        if (c == '#' || c == kEof) {
          append_percent_encoded(*url.query, buffer,
                                 url.special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        // Everything after the first '#' is fragment, including further '#' bytes, which the
        // fragment set leaves unencoded.
        if (c != kEof) {
          append_percent_encoded(*url.fragment, std::string_view(input).substr(pointer, 1),
                                 EncodeSet::fragment);
        }
        break;
    }

    if (pointer >= size) break;
  }
  return to_url(std::move(url));
}

}  // namespace

// With a null base, only input that has its own scheme parses.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  return run_parser(preprocess(input), base);
}

std::optional<Url> join_url(const Url& base, std::string_view reference) {
  return parse_url(reference, &base);
}

}  // namespace qep::base

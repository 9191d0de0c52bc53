/*
 * Converts the browser helper's diagnostics report between JSON and BrowserDiagnostics, and parses
 * the helper's raw standard output into JSON more strictly than the library does alone.
 * read_diagnostics checks members one at a time and stops at the first unreadable one. to_json and
 * to_sorted_json share the template fill, so the ordered and the sorted forms always carry the
 * same keys. parse_helper_output gives the library parser a callback that keeps a stack of Frame
 * records, one per open object or array, to cap nesting and refuse repeated member names.
 */
#include "browser_diagnostics.hpp"

#include <set>
#include <vector>

namespace qep::browser_diagnostics {

namespace {

// Every read failure shares this prefix, so a caller sees for example "invalid browser
// diagnostics: stage".
std::unexpected<std::string> unreadable(std::string_view what) {
  return std::unexpected("invalid browser diagnostics: " + std::string(what));
}

// Absent or null: no value; a string: the value; anything else: unreadable.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Unlike the optional reader, both absence and null fail here, as does any non-string value.
bool read_required_text(const Json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <class J>
J optional_value(const std::optional<std::string>& text) {
  // An absent value becomes JSON null rather than a missing key, so both output forms always have
  // every key; J is Json or OrderedJson.
  return text ? J(*text) : J(nullptr);
}

template <class J>
void fill(J& out, const BrowserDiagnostics& r) {
  J headers = J::object();
  // The map iterates in byte order of the name, so an OrderedJson output also lists headers in
  // that order.
  for (const auto& [name, value] : r.requestHeaders) headers[name] = value;
  out["engine"] = optional_value<J>(r.engine);
  out["helperPath"] = optional_value<J>(r.helperPath);
  out["configuredUserAgent"] = optional_value<J>(r.configuredUserAgent);
  out["requestedUrl"] = r.requestedUrl;
  out["finalUrl"] = optional_value<J>(r.finalUrl);
  out["status"] = r.status ? J(*r.status) : J(nullptr);
  out["retryAfter"] = optional_value<J>(r.retryAfter);
  out["title"] = optional_value<J>(r.title);
  out["stage"] = r.stage;
  out["matchedSignal"] = optional_value<J>(r.matchedSignal);
  out["requestHeaders"] = std::move(headers);
  out["bodyExcerpt"] = optional_value<J>(r.bodyExcerpt);
  out["errorMessage"] = optional_value<J>(r.errorMessage);
}

// One entry per open object or array while parsing. keys holds every name seen in this object;
// last_key is the most recent one, which tells a container opened next which member it is the
// value of.
struct Frame {
  bool is_object = false;
  bool allow_repeats = false;
  std::set<std::string> keys;
  std::string last_key;
};

}  // namespace

Result<BrowserDiagnostics> read_diagnostics(const Json& value) {
  if (!value.is_object()) return unreadable("not an object");
  BrowserDiagnostics r;
  // The required members are checked first, so the error names the first failing one, e.g.
  // "requestedUrl" even if "stage" is also bad.
  if (!read_required_text(value, "requestedUrl", r.requestedUrl)) return unreadable("requestedUrl");
  if (!read_required_text(value, "stage", r.stage)) return unreadable("stage");
  // The || chain stops at the first non-string member, and the error does not say which member it
  // was.
  if (!read_optional_text(value, "engine", r.engine) ||
      !read_optional_text(value, "helperPath", r.helperPath) ||
      !read_optional_text(value, "configuredUserAgent", r.configuredUserAgent) ||
      !read_optional_text(value, "finalUrl", r.finalUrl) ||
      !read_optional_text(value, "retryAfter", r.retryAfter) ||
      !read_optional_text(value, "title", r.title) ||
      !read_optional_text(value, "matchedSignal", r.matchedSignal) ||
      !read_optional_text(value, "bodyExcerpt", r.bodyExcerpt) ||
      !read_optional_text(value, "errorMessage", r.errorMessage)) {
    return unreadable("text member");
  }
  if (const auto it = value.find("status"); it != value.end() && !it->is_null()) {
    // JSON integers only (no fraction, no exponent), within 16 bits.
    if (it->is_number_unsigned()) {
      const auto n = it->get<std::uint64_t>();
      // e.g. 70000 is refused rather than being cast down to 4464.
      if (n > 65535) return unreadable("status");
      r.status = static_cast<std::uint16_t>(n);
    } else {
      return unreadable("status");
    }
  }
  if (const auto it = value.find("requestHeaders"); it != value.end()) {
    // Unlike the text members, a null requestHeaders is refused, since null is not an object; an
    // absent one leaves the map empty.
    if (!it->is_object()) return unreadable("requestHeaders");
    for (const auto& [name, header] : it->items()) {
      if (!header.is_string()) return unreadable("requestHeaders");
      r.requestHeaders[name] = header.get<std::string>();
    }
  }
  return r;
}

OrderedJson to_json(const BrowserDiagnostics& report) {
  OrderedJson out = OrderedJson::object();
  fill(out, report);
  return out;
}

Json to_sorted_json(const BrowserDiagnostics& report) {
  Json out = Json::object();
  fill(out, report);
  return out;
}

Result<Json> parse_helper_output(std::string_view text, RepeatedMembers repeats) {
  // A NUL byte anywhere refuses the answer before any parsing.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("NUL byte in answer");
  // The library would skip a byte-order mark silently; it is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before answer");

  std::vector<Frame> stack;
  std::string problem;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    // Returning false only makes the library drop the current element, so once a problem is
    // recorded every later event is refused as well.
    if (!problem.empty()) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        // The depth is counted before the push: with a cap of 128, the 129th nested container is
        // refused.
        if (static_cast<int>(stack.size()) >= kMaxAnswerDepth) {
          problem = "nested too deeply";
          return false;
        }
        Frame frame;
        frame.is_object = event == Json::parse_event_t::object_start;
        // answer.diagnostics.requestHeaders: a repeated header keeps its later value.
        frame.allow_repeats =
            frame.is_object &&
            (repeats == RepeatedMembers::keep_last ||
             (stack.size() == 2 && stack[0].is_object && stack[0].last_key == "diagnostics" &&
              stack[1].is_object && stack[1].last_key == "requestHeaders"));
        stack.push_back(std::move(frame));
        return true;
      }
      case Json::parse_event_t::key: {
        auto& frame = stack.back();
        auto key = parsed.get<std::string>();
        // insert reports false when the name was already seen in this object; an array frame never
        // receives keys.
        if (!frame.keys.insert(key).second && !frame.allow_repeats) {
          problem = "member named twice: " + key;
          return false;
        }
        frame.last_key = std::move(key);
        return true;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        return true;
      case Json::parse_event_t::value:
        return true;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // The problem is checked first: a refused event also leaves the result discarded, and the
  // problem text is more specific.
  if (!problem.empty()) return std::unexpected(problem);
  if (value.is_discarded()) return std::unexpected("not one JSON value");
  return value;
}

}  // namespace qep::browser_diagnostics

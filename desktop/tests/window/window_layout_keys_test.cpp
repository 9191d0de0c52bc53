// The page in the real engine, driven by real key presses (part of the layout test program):
// Tab and Shift+Tab from the sidebar reach each page's first control, its focus ring whole, and
// never the parked search page; the focus stays near when a control goes away or is disabled, and
// on the buttons that wait for the scan service.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "layout_run.hpp"

namespace {

namespace fs = std::filesystem;

using qep::testing::TempDir;
using qep::testing::layout::prelude;
using qep::testing::layout::probe_report;
using qep::testing::layout::script_step;

// The keyboard and the narrow window: each script runs after the prelude, with these helpers.
constexpr const char* kHelpers = R"JS(
const settings = document.querySelector("#workspace-settings");
const openSavedJobs = async () => {
  button("Settings", nav).click();
  await until(() => button("Saved jobs", settings), "the settings page");
  button("Saved jobs", settings).click();
  await until(() => document.querySelector(".saved-job-card"), "the saved jobs");
  await frames();
};
// The titles of the saved jobs that can be seen, in order.
const seenTitles = () =>
  [...document.querySelectorAll(".saved-job-card h3")]
    .filter((heading) => {
      const box = heading.getBoundingClientRect();
      return heading.contains(document.elementFromPoint(box.left + 4, box.top + box.height / 2));
    })
    .map((heading) => heading.textContent);
// From here on, what takes the focus: its text, whether it lies in the parked search page, and
// what cuts its ring; and when the focus leaves the page.
if (!window.focusTrail) {
  window.focusTrail = [];
  addEventListener("focusin", (event) => {
    const parked = event.target.closest("#workspace-search[hidden], .search-workspace[hidden]") !== null;
    window.focusTrail.push({ text: event.target.textContent.trim(), parked, cut: qepChecks.focusRing().outside });
  });
  addEventListener("blur", () => window.focusTrail.push({ text: "", parked: false, cut: [] }));
}
)JS";

// Every keyboard test: the probe built, a temp folder, and the scripts of its steps, each written
// there after the prelude and the helpers above.
class WindowKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(QEP_LAYOUT_PROBE_PATH)) << "build qep-layout-probe first";
    helpers_ = prelude();
    ASSERT_FALSE(helpers_.empty()) << QEP_IN_PAGE_CHECKS;
  }

  // The probe's step that runs `body`.
  std::string script(const std::string& name, const std::string& body) const {
    return script_step(temp_, name, helpers_ + kHelpers, body);
  }

  TempDir temp_;
  std::string helpers_;
};

// The saved jobs page at the top of the list, with the focus on the sidebar's "Settings" entry.
constexpr const char* kSavedJobsKeys = R"JS(
await openSavedJobs();
document.querySelector(".saved-jobs-panel").scrollTop = 0;
document.scrollingElement.scrollTop = 0;
await until(() => document.querySelector('.saved-job-row[aria-posinset="1"]'), "the first saved job");
button("Settings", nav).focus();
window.focusTrail = [];
return "{}";
)JS";

// The settings page with the focus on its sidebar entry.
constexpr const char* kSettingsKeys = R"JS(
button("Settings", nav).click();
await until(() => button("Clear scan results", settings) && !button("Clear scan results", settings).disabled, "the settings page");
button("Settings", nav).focus();
window.focusTrail = [];
return "{}";
)JS";

// The focus on the settings page's last control.
constexpr const char* kSettingsLast = R"JS(
button("Clear scan results", settings).focus();
window.focusTrail = [];
return "{}";
)JS";

// The settings page with the focus on its "Saved jobs" button.
constexpr const char* kSavedJobsButton = R"JS(
await until(() => button("Saved jobs", settings), "the settings page");
button("Saved jobs", settings).focus();
return "{}";
)JS";

// Where the focus landed on the saved jobs page: the page itself (the region named by its heading),
// its ring shown whole, the list where it was left (the first title in view then is in view).
constexpr const char* kSavedJobsLanding = R"JS(
await frames();
const active = document.activeElement;
const panel = document.querySelector(".saved-jobs-panel");
window.focusTrail = [];
return JSON.stringify({ page: active === panel,
                        name: document.getElementById(active.getAttribute("aria-labelledby"))?.textContent,
                        ring: active.matches(":focus-visible"), cut: qepChecks.focusRing().outside,
                        place: seenTitles().includes(window.firstSeen) });
)JS";

constexpr const char* kTrail = "return JSON.stringify(window.focusTrail);";

// The status dot once the scan service is found offline: its animation, and whether it runs. And
// a spinner as the run shows it: its animation, its mask (it has none: the framework's mask
// animates inside, which would draw the window every frame, and any mask has each step composite
// the arc through surfaces of its own), and whether its steps move a layer of its own (without
// one, each step cost three times the CPU).
constexpr const char* kOfflineDot = R"JS(
await until(() => document.querySelector(".api-server-status")?.dataset.state === "offline", "offline");
const dot = document.querySelector(".api-server-status > span");
const spinner = document.createElement("span");
spinner.className = "tw:loading tw:loading-spinner tw:loading-xs";
document.querySelector(".app-shell").append(spinner);
const style = getComputedStyle(spinner);
const spin = { animation: style.animationName, mask: style.webkitMaskImage || style.maskImage, layer: style.willChange };
spinner.remove();
return JSON.stringify({ animation: getComputedStyle(dot).animationName,
                        running: dot.getAnimations().map((animation) => animation.playState), spin });
)JS";

// The search page with its first review card open: how wide its text is, against the window, and
// the tooltips of the card that a box cuts.
constexpr const char* kReviewCard = R"JS(
button("Job search", nav).click();
await until(() => document.querySelector(".review-card"), "a review card");
const card = document.querySelector(".review-card");
const details = card.querySelector("details");
if (!details.open) details.querySelector("summary").click();
await until(() => button("Delete Review", card), "the open card");
card.scrollIntoView();
await frames();
return JSON.stringify({
  text: card.querySelector("details[open] > p").getBoundingClientRect().width / innerWidth,
  cutTips: qepChecks.cutTooltips(card),
});
)JS";

// The saved jobs scrolled to a third of their length; the first title in view.
constexpr const char* kScrollSavedJobs = R"JS(
await openSavedJobs();
const panel = document.querySelector(".saved-jobs-panel");
const scroller = panel.scrollHeight > panel.clientHeight + 1 ? panel : document.scrollingElement;
scroller.scrollTop = scroller.scrollHeight / 3;
await until(() => seenTitles().length > 0, "saved jobs in view");
window.firstSeen = seenTitles()[0];
return JSON.stringify(window.firstSeen);
)JS";

// After a resize, whether that title comes into view.
constexpr const char* kStillSeen = R"JS(
await until(() => seenTitles().includes(window.firstSeen), window.firstSeen + " in view");
return JSON.stringify(true);
)JS";

TEST_F(WindowKeyboard, TabReachesEachPageAndNeverTheParkedOneAndNarrowingKeepsThePlace) {
  const std::string saved_keys = script("saved-keys", kSavedJobsKeys);
  const std::string trail = script("trail", kTrail);
  const std::string review_card = script("review-card", kReviewCard);
  const std::string scroll = script("scroll", kScrollSavedJobs);
  const std::string still_seen = script("still-seen", kStillSeen);
  const auto report = probe_report(
      temp_, 2000, 100,
      {// Wide: the saved jobs by keyboard, the review card, then narrowing.
       saved_keys, "key:Tab*3", "key:shift+Tab*4", trail, review_card, scroll, "resize:360x640",
       still_seen,
       // Narrow: the same, then widening.
       review_card, saved_keys, "key:Tab*3", "key:shift+Tab*4", trail, scroll, "resize:1280x900",
       still_seen,
       // Settings; "Saved jobs" and Tab, then back; and Tab past its last control,
       // which takes the focus out of the page.
       script("settings-keys", kSettingsKeys), "key:Tab*2", trail,
       script("saved-jobs-button", kSavedJobsButton), "key:Return",
       script("saved-jobs-landing", kSavedJobsLanding), "key:Tab", trail, "key:Return",
       script("dot", kOfflineDot), script("settings-last", kSettingsLast), "key:Tab", trail});
  ASSERT_TRUE(report.is_array() && report.size() == 18) << report.dump();
  for (const auto& answer : report) ASSERT_FALSE(answer.contains("error")) << report.dump();

  const auto texts = [](const nlohmann::json& focused) {
    std::vector<std::string> found;
    for (const auto& entry : focused) found.push_back(entry["text"]);
    return found;
  };
  const auto none_parked = [](const nlohmann::json& focused) {
    for (const auto& entry : focused) {
      if (entry["parked"] != false) return false;
    }
    return true;
  };
  for (const std::size_t at : {1u, 7u}) {
    SCOPED_TRACE(at == 1 ? "wide" : "narrow");
    // Tab: "Back to Settings", its ring whole, then the first job's two buttons; Shift+Tab back
    // past it to the sidebar.
    const auto& focused = report[at];
    EXPECT_EQ(texts(focused),
              (std::vector<std::string>{"Back to Settings", "SEEK", "Open saved job", "SEEK",
                                        "Back to Settings", "Settings", "CV & Profile"}))
        << focused.dump();
    EXPECT_TRUE(none_parked(focused)) << focused.dump();
    EXPECT_EQ(focused[0]["cut"], nlohmann::json::array()) << focused.dump();
  }
  for (const std::size_t at : {2u, 5u}) {
    SCOPED_TRACE(at == 2 ? "wide" : "narrow");
    const auto& card = report[at];
    // The open card's text takes most of the window's width; no tooltip of the card is cut.
    EXPECT_GT(card["text"].get<double>(), 0.6) << card.dump();
    EXPECT_EQ(card["cutTips"], nlohmann::json::array()) << card.dump();
  }
  // The first saved job in view stays in view across 560 px, both ways.
  EXPECT_EQ(report[4], true) << report[3].dump();
  EXPECT_EQ(report[9], true) << report[8].dump();
  // Settings: its first control after one Tab; past its last, not the parked page.
  EXPECT_EQ(report[11][0]["text"], "Saved jobs") << report[11].dump();
  EXPECT_EQ(report[11][0]["cut"], nlohmann::json::array()) << report[11].dump();
  EXPECT_TRUE(none_parked(report[11])) << report[11].dump();
  // "Saved jobs" by keyboard lands on the new page itself, before all its controls, its ring whole
  // and the list left where it was (a third down); forward Tab reaches "Back to Settings".
  EXPECT_EQ(report[13], (nlohmann::json{{"page", true},
                                        {"name", "Saved jobs"},
                                        {"ring", true},
                                        {"cut", nlohmann::json::array()},
                                        {"place", true}}));
  EXPECT_EQ(texts(report[14]), std::vector<std::string>{"Back to Settings"}) << report[14].dump();
  // Offline, with someone at the keys, the dot pulses. A spinner's still arc, with no mask, is
  // turned by the page's timer (components/Spinner.tsx), on a layer of its own.
  EXPECT_EQ(report[15],
            (nlohmann::json{
                {"animation", "qep-pulse"},
                {"running", {"running"}},
                {"spin", {{"animation", "none"}, {"mask", "none"}, {"layer", "transform"}}}}));
  // (WebKitGTK hands the focus to the window outside the page, a "" in the trail.)
  EXPECT_FALSE(report[17].empty()) << report[17].dump();
  EXPECT_TRUE(none_parked(report[17])) << report[17].dump();
}

// A review card deleted by keyboard, as a user does it: from the first card, Tab to the 27th,
// Enter opens it; on its "Delete Review", Enter, Tab to "Confirm delete Review", Enter. The card
// that moved up takes the focus, its ring shown, and Tab goes on to the one after it.
constexpr const char* kFirstReviewCard = R"JS(
button("Job search", nav).click();
const first = () => document.querySelector('.review-row[aria-posinset="1"] summary');
await until(() => first()?.checkVisibility(), "the review list");
first().focus();
return "{}";
)JS";

// The focused card, opened: its place and text, and the text of the card after it; then the focus
// on its "Delete Review".
constexpr const char* kToDelete = R"JS(
const row = document.activeElement.closest(".review-row");
const at = Number(row.getAttribute("aria-posinset"));
const textAt = (position) =>
  document.querySelector(`.review-row[aria-posinset="${position}"] summary`)?.textContent ?? null;
window.deletedText = textAt(at);
await until(() => button("Delete Review", row), "the open card");
button("Delete Review", row).focus();
return JSON.stringify({ at, text: textAt(at), after: textAt(at + 1) });
)JS";

// The focused card, once the focus is on a card other than the deleted one: its ring and what cuts
// it, and the card after it (drawn with it).
constexpr const char* kFocusedCard = R"JS(
const focused = () => document.activeElement;
await until(() => focused().matches(".review-row summary") && focused().textContent !== window.deletedText,
            "the focus on a card");
const row = focused().closest(".review-row");
const at = Number(row.getAttribute("aria-posinset"));
const after = document.querySelector(`.review-row[aria-posinset="${at + 1}"] summary`)?.textContent;
return JSON.stringify({ at, text: focused().textContent, after, cut: qepChecks.focusRing().outside,
                        ring: focused().matches(":focus-visible"), of: Number(row.getAttribute("aria-setsize")) });
)JS";

constexpr const char* kFocusedText =
    "return JSON.stringify(document.activeElement.textContent.trim());";

TEST_F(WindowKeyboard, DeletingAReviewCardHandsTheFocusToTheCardThatMovedUp) {
  const std::string to_delete = script("to-delete", kToDelete);
  const std::string focused_text = script("focused-text", kFocusedText);
  const std::string focused_card = script("focused-card", kFocusedCard);
  const std::vector<std::string> one_delete{"key:Return", to_delete,      "key:Return", "key:Tab",
                                            focused_text, "key:Return",   focused_card, "key:Tab",
                                            focused_card, "key:shift+Tab"};
  std::vector<std::string> steps{script("first-card", kFirstReviewCard), "key:Tab*26"};
  // Twice in a row, as the user met it.
  for (int round = 0; round < 2; ++round)
    steps.insert(steps.end(), one_delete.begin(), one_delete.end());
  const auto report = probe_report(temp_, 2000, 1000, steps);
  ASSERT_TRUE(report.is_array() && report.size() == 9) << report.dump();
  for (const auto& answer : report) ASSERT_FALSE(answer.contains("error")) << report.dump();

  for (const int round : {0, 1}) {
    SCOPED_TRACE(round == 0 ? "first delete" : "second delete");
    const auto& before = report[1 + 4 * round];
    const auto& confirm = report[2 + 4 * round];
    const auto& after = report[3 + 4 * round];
    const auto& next = report[4 + 4 * round];
    EXPECT_EQ(before["at"], 27) << before.dump();
    EXPECT_EQ(confirm, "Confirm delete Review");
    // The card that moved up holds the focus, with its ring, in the shorter list.
    EXPECT_EQ(after["at"], 27) << after.dump();
    EXPECT_EQ(after["text"], before["after"]) << after.dump() << before.dump();
    EXPECT_EQ(after["ring"], true) << after.dump();
    EXPECT_EQ(after["cut"], nlohmann::json::array()) << after.dump();
    EXPECT_EQ(after["of"], 999 - round) << after.dump();
    // Tab goes on to the card after it, none skipped.
    EXPECT_EQ(next["at"], 28) << next.dump();
    EXPECT_EQ(next["text"], after["after"]) << next.dump() << after.dump();
  }
}

// The engine itself: a focused button that is disabled, or removed, leaves the focus on the page's
// body once the page is drawn again.
constexpr const char* kEngineDropsFocus = R"JS(
const probe = async (change) => {
  const held = document.createElement("button");
  held.textContent = "Probe";
  document.body.append(held);
  held.focus();
  const focusedFirst = document.activeElement === held;
  change(held);
  await frames();
  const onBody = document.activeElement === document.body;
  held.remove();
  return focusedFirst && onBody;
};
return JSON.stringify({ disabled: await probe((held) => (held.disabled = true)),
                        removed: await probe((held) => held.remove()) });
)JS";

// Settings measured, the focus on "Refresh storage usage".
constexpr const char* kStorageStart = R"JS(
button("Settings", nav).click();
const refresh = () => button("Refresh storage usage", settings);
// The page measures the storage as it is shown, the button disabled meanwhile: the focus is put on
// it once that measurement has shown its figure.
const measured = () => settings.querySelector('[aria-labelledby="local-storage-title"] strong') !== null;
await until(() => refresh() && !refresh().disabled && measured(), "the settings page");
refresh().focus();
return "{}";
)JS";

// Once the settings page has done its work (and a clean-up has told what it removed, when `notice`
// is true): what holds the focus, whether it shows its ring whole, and the access key's status.
constexpr const char* kSettingsFocus = R"JS(
const statuses = () => [...settings.querySelectorAll('[role="status"]')].map((status) => status.textContent);
await until(() => !statuses().includes("Updating local storage…") &&
                  (!notice || statuses().some((text) => text.startsWith("Removed "))), "the work to end");
await frames();
const active = document.activeElement;
return JSON.stringify({ text: active.id ? `#${active.id}` : active.textContent.trim(),
                        ring: active.matches(":focus-visible"), cut: qepChecks.focusRing().outside,
                        key: statuses().find((text) => text.includes("access key")) });
)JS";

constexpr const char* kKeyField = R"JS(
settings.querySelector("#access-key").focus();
return "{}";
)JS";

// By real key presses on the settings page: "Refresh storage usage" (which waits for its
// measurement), "Cancel cleanup" and "Confirm cleanup" (gone as they are pressed), "Use key"
// (disabled once the field is emptied) and "Forget key" (gone once used) leave the focus, its ring
// shown, on the control the user was working with or the nearest one left, where the engine drops
// it from a disabled or removed one.
TEST_F(WindowKeyboard, SettingsButtonsThatAreDisabledOrGoAwayKeepTheFocusNearby) {
  const std::string focus =
      script("focus", std::string("const notice = false;\n") + kSettingsFocus);
  const auto report = probe_report(
      temp_, 20, 20,
      {script("engine", kEngineDropsFocus), script("start", kStorageStart), "key:Return", focus,
       // "Clear scan results", its confirmation, "Cancel cleanup".
       "key:Tab", "key:Return", "key:Tab*2", "key:Return", focus,
       // Again, "Confirm cleanup".
       "key:Return", "key:Tab", "key:Return",
       script("cleaned", std::string("const notice = true;\n") + kSettingsFocus),
       // A key typed, "Use key", then "Forget key".
       script("key-field", kKeyField), "key:k", "key:e", "key:y", "key:Tab", "key:Return", focus,
       "key:Tab", "key:Return", focus});
  ASSERT_TRUE(report.is_array() && report.size() == 8) << report.dump();
  for (const auto& answer : report) ASSERT_FALSE(answer.contains("error")) << report.dump();

  EXPECT_EQ(report[0], (nlohmann::json{{"disabled", true}, {"removed", true}}));
  const auto focused_on = [](const nlohmann::json& answer, const std::string& text) {
    EXPECT_EQ(answer["text"], text) << answer.dump();
    EXPECT_EQ(answer["ring"], true) << answer.dump();
    EXPECT_EQ(answer["cut"], nlohmann::json::array()) << answer.dump();
  };
  focused_on(report[2], "Refresh storage usage");
  focused_on(report[3], "Clear scan results");
  focused_on(report[4], "Clear scan results");
  focused_on(report[6], "#access-key");
  EXPECT_EQ(report[6]["key"], "An access key is in use.");
  focused_on(report[7], "#access-key");
  EXPECT_EQ(report[7]["key"], "No access key is in use.");
}

// Against the window's own scan service, which holds usage and new cover letters: the access key
// entered, consent given, then the focus on "View usage".
constexpr const char* kScanStart = R"JS(
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
button("Settings", nav).click();
await until(() => settings.querySelector("#access-key")?.checkVisibility(), "the key field");
type(settings.querySelector("#access-key"), "scan-token");
await until(() => button("Use key", settings) && !button("Use key", settings).disabled, "the key button");
button("Use key", settings).click();
button("Job search", nav).click();
await until(() => button("Allow AI data transfer"), "the consent");
button("Allow AI data transfer").click();
await until(() => document.body.textContent.includes("Credits Remaining: 10"), "the balance");
await until(() => button("View usage") && !button("View usage").disabled, "View usage");
button("View usage").focus();
window.focusTrail = [];
return "{}";
)JS";

// The first review scanned again (the scan service's review quotes nothing, so a cover letter may
// be asked for), its new card opened, with the focus on its generate button once the price is
// known.
constexpr const char* kToLetters = R"JS(
const summary = () => document.querySelector('.review-row[aria-posinset="1"] summary');
await until(() => summary(), "a review card");
const title = summary().querySelector("h3").firstChild.textContent;
const card = () => [...document.querySelectorAll(".review-card")].find((article) =>
  article.querySelector("summary").textContent.startsWith(title + ","));
if (!card().querySelector("details").open) summary().click();
await until(() => button("Scan again", card()) && !button("Scan again", card()).disabled, "Scan again");
button("Scan again", card()).click();
await until(() => button("Confirm Scan again", card()), "the confirmation");
button("Confirm Scan again", card()).click();
await until(() => card()?.querySelector("summary").textContent.endsWith("Match score: 80%"), "the new review");
if (!card().querySelector("details").open) card().querySelector("summary").click();
const generate = () => button("Generate Cover Letter · 1 credit", card());
await until(() => generate() && !generate().disabled, "the generate button");
generate().focus();
return "{}";
)JS";

// What holds the focus now, from here on what takes it.
constexpr const char* kFocusedFromHere = R"JS(
window.focusTrail = [];
return JSON.stringify(document.activeElement.textContent.trim());
)JS";

// Once the scan service holds the request of the work a key started: what holds the focus after two
// rendering updates (the engine drops it from a disabled control at the next), and what took it
// since the key. Then the answer let go: once `done` shows and no button waits, what holds it.
constexpr const char* kWhileHeld = R"JS(
const service = (what) => window.__QEP_BRIDGE__.invoke("probe_scan_service", { do: what });
const started = Date.now();
while ((await service("held")) < 1) {
  if (Date.now() - started > 60000) {
    const alerts = [...document.querySelectorAll('[role="alert"]')].map((alert) => alert.textContent);
    throw new Error("the request never reached the scan service; shown: " + JSON.stringify(alerts));
  }
  await sleep(25);
}
await frames();
const focus = () => {
  const active = document.activeElement;
  const text = active === document.body ? "(the page's body)" : active.textContent.trim();
  return { text, waiting: active.getAttribute("aria-disabled"),
           ring: active.matches(":focus-visible"), cut: qepChecks.focusRing().outside };
};
const held = { ...focus(), took: window.focusTrail.map((entry) => entry.text) };
await service("release");
await until(() => document.body.textContent.includes(done) &&
                  !document.querySelector('[aria-disabled="true"]'), done);
await frames();
const after = focus();
await service("hold");
return JSON.stringify({ held, after });
)JS";

// By real key presses against a slow scan service: "View usage" waits for its answer with the focus
// on it; "Confirm 1-credit generation" goes away as its confirmation closes and hands the focus to
// the generate button that opened it, which waits for the letter. Checked while the service holds
// each answer, and again once it is shown.
TEST_F(WindowKeyboard, ButtonsThatWaitForTheScanServiceKeepTheFocus) {
  const auto while_held = [&](const std::string& name, const std::string& done) {
    return script(name, "const done = " + nlohmann::json(done).dump() + ";\n" + kWhileHeld);
  };
  const auto report = probe_report(
      temp_, 20, 20,
      {script("scan-start", kScanStart), "key:Return",
       while_held("usage", "No Credit usage in the past 30 days."),
       // Generate, Tab past "Recover pending Cover Letter" to the confirmation's button, Enter.
       script("to-letters", kToLetters), "key:Return", "key:Tab*2",
       script("confirm", kFocusedFromHere), "key:Return", while_held("letter", "Dear team")},
      {"QEP_PROBE_SCAN_SERVICE=1"});
  ASSERT_TRUE(report.is_array() && report.size() == 5) << report.dump();
  for (const auto& answer : report) ASSERT_FALSE(answer.contains("error")) << report.dump();

  const auto focused_on = [](const nlohmann::json& focus, const std::string& text,
                             const nlohmann::json& waiting) {
    EXPECT_EQ(focus["text"], text) << focus.dump();
    EXPECT_EQ(focus["waiting"], waiting) << focus.dump();
    EXPECT_EQ(focus["ring"], true) << focus.dump();
    EXPECT_EQ(focus["cut"], nlohmann::json::array()) << focus.dump();
  };
  const auto& usage = report[1];
  focused_on(usage["held"], "View usage", "true");
  EXPECT_EQ(usage["held"]["took"], nlohmann::json::array()) << usage.dump();
  focused_on(usage["after"], "View usage", nullptr);

  EXPECT_EQ(report[3], "Confirm 1-credit generation");
  const auto& letter = report[4];
  focused_on(letter["held"], "Generate Cover Letter · 1 credit", "true");
  EXPECT_EQ(letter["held"]["took"], nlohmann::json::array({"Generate Cover Letter · 1 credit"}))
      << letter.dump();
  focused_on(letter["after"], "Generate another Cover Letter · 1 credit", nullptr);
}

}  // namespace

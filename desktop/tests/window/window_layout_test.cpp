// The page as the real engine draws it: qep-layout-probe (qep-desktop's entry on WebKitGTK under
// Xvfb) over a data folder of many saved jobs and reviews, with a review card open and then the
// job reader open, at 1280 x 900 and again at 360 x 640. Nothing may be wider than the box that
// scrolls it, the scroll boxes keep room for their scroll bars, and only the review cards near the
// view are drawn, an opened card open again when it comes back into view. The search page, parked
// while the saved jobs are shown, takes no room and no focus, and comes back as it was left. The
// keyboard's part of the same program is in window_layout_keys_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "layout_run.hpp"

namespace {

namespace fs = std::filesystem;

using qep::testing::TempDir;
using qep::testing::layout::prelude;
using qep::testing::layout::probe_report;

constexpr int kJobs = 2000;
constexpr int kReviews = 300;

// Shows the review list, opens the first card and scrolls to the last and back, then the saved
// jobs with the first job in the reader; measures each and goes back to the search page.
constexpr const char* kLayoutScript = R"JS(
const wider = () => qepChecks.widerThanTheirBox();
// The room a box keeps beside its content for a vertical scroll bar.
const room = (box) => {
  const style = getComputedStyle(box);
  return box.offsetWidth - box.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
};

button("Job search", nav).click();
const reviews = REVIEWS;
const row = (position) => document.querySelector(`.review-row[aria-posinset="${position}"]`);
await until(() => row(1)?.getAttribute("aria-setsize") === String(reviews), "the review list");
let card = row(1).querySelector("details");
if (!card.open) card.querySelector("summary").click();
await until(() => button("Delete Review", card), "the open card");
card.scrollIntoView();
await frames();
const inView = (element) => {
  const box = element.getBoundingClientRect();
  return element.checkVisibility() && box.bottom > 0 && box.top < innerHeight;
};
const search = {
  wider: wider(),
  room: room(document.querySelector(".search-workspace")),
  pageRoom: innerWidth - document.documentElement.clientWidth,
  drawn: document.querySelectorAll(".review-card").length,
  setSizes: [...new Set([...document.querySelectorAll(".review-row")].map((r) => r.getAttribute("aria-setsize")))],
  openCardShown: inView(card),
  // Each match star: a square of its size, drawn through the star's mask.
  stars: [...card.closest(".review-card").querySelectorAll(".review-star")].map((star) => {
    const box = star.getBoundingClientRect();
    const style = getComputedStyle(star);
    const mask = style.maskImage || style.webkitMaskImage || "none";
    return box.width === box.height && (box.width === 14 || box.width === 20) && mask.startsWith("url(");
  }),
};
// To the last card and back: wide, the search page scrolls; narrow, the whole page does.
const workspace = document.querySelector(".search-workspace");
const scroller = workspace.scrollHeight > workspace.clientHeight + 1 ? workspace : document.scrollingElement;
const atFirst = scroller.scrollTop;
scroller.scrollTop = scroller.scrollHeight;
await until(() => row(reviews) && inView(row(reviews)), "the last card");
await frames();
search.lastDrawn = document.querySelectorAll(".review-card").length;
search.openCardLeft = !card.isConnected;
scroller.scrollTop = atFirst;
await until(() => row(1) && inView(row(1)), "the first card again");
card = row(1).querySelector("details");
search.openCardBack = card.open && Boolean(button("Delete Review", card));
card.scrollIntoView();
await frames();
const drawnBefore = document.querySelectorAll(".review-card").length;
const stood = scroller.scrollTop;

button("Settings", nav).click();
const settings = document.querySelector("#workspace-settings");
await until(() => button("Saved jobs", settings), "the settings page");
button("Saved jobs", settings).click();
await until(() => document.querySelector(".saved-job-card"), "the saved jobs");
if (!document.querySelector(".job-reader")) document.querySelector(".saved-job-card .card-action").click();
await until(() => document.querySelector(".job-reader")?.checkVisibility(), "the reader");
await frames();
// The search page is parked meanwhile: it takes no room and none of its controls takes focus.
const keyword = document.querySelector("#search-keyword");
keyword.focus();
const parked = workspace.getBoundingClientRect();
const saved = {
  wider: wider(),
  room: room(document.querySelector(".job-reader")),
  parkedSize: [parked.width, parked.height],
  parkedFocus: document.activeElement === keyword,
};
button("Job search", nav).click();
await frames();
// Back on the search page: as it was left, with its cards and the open card.
keyword.focus();
const back = {
  wider: wider(),
  cards: document.querySelectorAll(".review-card").length === drawnBefore,
  cardOpen: card.isConnected && card.open,
  place: Math.abs(scroller.scrollTop - stood) < 2,
  focus: document.activeElement === keyword,
};
return JSON.stringify({ search, saved, back, viewport: [innerWidth, innerHeight] });
)JS";

std::string layout_script() {
  std::string script = kLayoutScript;
  const std::string mark = "REVIEWS";
  script.replace(script.find(mark), mark.size(), std::to_string(kReviews));
  return prelude() + script;
}

TEST(WindowLayout, NothingOverflowsAndOnlyReviewsNearTheViewAreDrawnWideAndNarrow) {
  ASSERT_TRUE(fs::exists(QEP_LAYOUT_PROBE_PATH)) << "build qep-layout-probe first";
  ASSERT_FALSE(prelude().empty()) << QEP_IN_PAGE_CHECKS;
  TempDir temp;
  const fs::path script = temp.path() / "layout.js";
  std::ofstream(script) << layout_script();
  const auto report =
      probe_report(temp, kJobs, kReviews,
                   {"script:" + script.string(), "resize:360x640", "script:" + script.string()});
  ASSERT_TRUE(report.is_array() && report.size() == 2) << report.dump();
  for (const auto& size : report) {
    ASSERT_FALSE(size.contains("error")) << size.dump();
    SCOPED_TRACE(size["viewport"].dump());
    const auto& search = size["search"];
    const auto& saved = size["saved"];
    EXPECT_EQ(search["wider"], nlohmann::json::array()) << search.dump();
    EXPECT_EQ(saved["wider"], nlohmann::json::array()) << saved.dump();
    // A few cards around the view are drawn, each telling the whole list's length; the open card
    // leaves with the view and comes back open.
    EXPECT_EQ(search["openCardShown"], true) << search.dump();
    EXPECT_GE(search["stars"].size(), 3u) << search.dump();
    for (const auto& star : search["stars"]) EXPECT_EQ(star, true) << search.dump();
    EXPECT_EQ(search["setSizes"], nlohmann::json::array({std::to_string(kReviews)}))
        << search.dump();
    for (const char* drawn : {"drawn", "lastDrawn"}) {
      EXPECT_GE(search[drawn].get<int>(), 3) << search.dump();
      EXPECT_LE(search[drawn].get<int>(), 30) << search.dump();
    }
    EXPECT_EQ(search["openCardLeft"], true) << search.dump();
    EXPECT_EQ(search["openCardBack"], true) << search.dump();
    EXPECT_GT(saved["room"].get<double>(), 0) << saved.dump();
    EXPECT_EQ(saved["parkedSize"], nlohmann::json::array({0, 0})) << saved.dump();
    EXPECT_EQ(saved["parkedFocus"], false) << saved.dump();
    const auto& back = size["back"];
    EXPECT_EQ(back["wider"], nlohmann::json::array()) << back.dump();
    EXPECT_EQ(back["cards"], true) << back.dump();
    EXPECT_EQ(back["cardOpen"], true) << back.dump();
    EXPECT_EQ(back["place"], true) << back.dump();
    EXPECT_EQ(back["focus"], true) << back.dump();
  }
  // Wide, the search page scrolls on its own; narrow, the whole page does.
  EXPECT_EQ(report[0]["viewport"][0], 1280);
  EXPECT_GT(report[0]["search"]["room"].get<double>(), 0) << report[0].dump();
  EXPECT_EQ(report[1]["viewport"][0], 360);
  EXPECT_GT(report[1]["search"]["pageRoom"].get<double>(), 0) << report[1].dump();
}

}  // namespace

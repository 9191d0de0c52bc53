/*
 * Writes made-up job ads from fixed word lists plus a word list read from disk. from_word_list
 * keeps only the all-lower-case lines, needs at least 1000 of them and shuffles them with a fixed
 * seed, so a given list yields the same rank-to-word mapping on every run. ad stacks random
 * sections until the requested size is reached, each a heading followed by a paragraph or a bullet
 * list of sentences, and closes with contact details. Every draw goes through the caller's
 * generator, so the same seed and word list give the same text.
 */
#include "job_ad_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qep::bench {

namespace {

using Words = std::span<const std::string_view>;

// The words of the ads. Real text draws its words very unevenly from a large vocabulary (about
// Zipf's law: the word of rank r about 1/r as often as the most common one), which is what makes
// it deflate only two to three times; a small vocabulary deflates five times and more. So the
// commonest words come from the lists below, most common first, and the long tail from a word list
// of a hundred thousand words, the same word for the same rank in every ad.
constexpr std::string_view kCommon[] = {
    "the",        "and",     "to",      "of",        "a",       "you",    "in",     "our",  "with",
    "for",        "we",      "will",    "is",        "your",    "are",    "be",     "on",   "as",
    "team",       "work",    "an",      "this",      "role",    "that",   "at",     "who",  "have",
    "experience", "by",      "from",    "or",        "all",     "can",    "skills", "more", "its",
    "it",         "their",   "new",     "strong",    "within",  "across", "us",     "what", "which",
    "about",      "help",    "ability", "including", "working", "ensure", "also",   "well", "best",
    "into",       "through", "great",   "high",      "key",     "join",   "them",   "they", "these",
    "other",      "both",    "each",    "every",     "would",   "should", "must",   "may",  "able",
    "looking",    "based",   "part",    "must-have"};
// Like the lists around it, this one takes the ranks just past the list before it in word()'s
// fixed order (common words, nouns, verbs, adjectives, adverbs, skills, places), so its words are
// drawn less often than the common words and more often than the tail.
constexpr std::string_view kNouns[] = {
    "team",           "platform",      "role",          "customers",     "product",
    "systems",        "services",      "experience",    "engineers",     "delivery",
    "infrastructure", "business",      "stakeholders",  "solutions",     "data",
    "quality",        "projects",      "culture",       "growth",        "opportunity",
    "environment",    "processes",     "applications",  "security",      "people",
    "support",        "leadership",    "tools",         "operations",    "strategy",
    "outcomes",       "standards",     "performance",   "reliability",   "pipelines",
    "releases",       "incidents",     "documentation", "requirements",  "architecture",
    "roadmap",        "feedback",      "knowledge",     "practices",     "priorities",
    "workloads",      "clusters",      "databases",     "interfaces",    "networks",
    "budgets",        "contracts",     "vendors",       "partners",      "clients",
    "patients",       "students",      "members",       "volunteers",    "communities",
    "schools",        "hospitals",     "warehouses",    "stores",        "sites",
    "fleets",         "vehicles",      "shifts",        "rosters",       "tasks",
    "reports",        "audits",        "policies",      "procedures",    "risks",
    "controls",       "accounts",      "invoices",      "payments",      "sales",
    "targets",        "campaigns",     "brands",        "content",       "designs",
    "prototypes",     "experiments",   "metrics",       "dashboards",    "models",
    "forecasts",      "analysis",      "research",      "insights",      "training",
    "onboarding",     "mentoring",     "coaching",      "careers",       "benefits",
    "salary",         "bonus",         "leave",         "flexibility",   "wellbeing",
    "equipment",      "office",        "location",      "travel",        "parking",
    "lunch",          "coffee",        "laptop",        "headset",       "certification",
    "licence",        "qualification", "degree",        "background",    "portfolio",
    "references",     "interview",     "application",   "resume",        "cover letter",
    "visa",           "citizenship",   "clearance",     "check",         "probation",
    "contract",       "agency",        "recruiter",     "manager",       "director",
    "lead",           "specialist",    "coordinator",   "consultant",    "analyst",
    "technician",     "officer",       "assistant",     "administrator", "developer",
    "designer",       "nurse",         "teacher",       "driver",        "operator",
    "electrician",    "plumber",       "carpenter",     "chef",          "barista",
    "accountant",     "auditor",       "lawyer",        "paralegal",     "receptionist",
    "cleaner",        "labourer",      "storeperson",   "buyer",         "planner",
    "scheduler",      "dispatcher",    "supervisor",    "foreman",       "estimator",
    "surveyor",       "inspector",     "therapist",     "psychologist",  "counsellor",
    "carer",          "pharmacist",    "radiographer",  "dentist",       "veterinarian",
    "scientist",      "statistician",  "economist",     "journalist",    "editor",
    "writer",         "photographer",  "producer",      "curator"};

constexpr std::string_view kVerbs[] = {
    "build",     "deliver",    "support",     "lead",       "improve",    "design",
    "maintain",  "manage",     "develop",     "own",        "drive",      "shape",
    "review",    "coordinate", "monitor",     "plan",       "write",      "test",
    "deploy",    "automate",   "measure",     "document",   "mentor",     "coach",
    "train",     "schedule",   "prepare",     "analyse",    "report",     "present",
    "negotiate", "resolve",    "investigate", "assess",     "audit",      "inspect",
    "repair",    "install",    "configure",   "operate",    "clean",      "serve",
    "greet",     "answer",     "process",     "record",     "reconcile",  "forecast",
    "budget",    "purchase",   "source",      "recruit",    "onboard",    "retain",
    "grow",      "scale",      "simplify",    "streamline", "modernise",  "migrate",
    "secure",    "protect",    "comply",      "advise",     "influence",  "collaborate",
    "partner",   "engage",     "communicate", "translate",  "prioritise", "balance",
    "adapt",     "learn",      "share",       "celebrate",  "welcome",    "champion",
    "embrace",   "explore",    "launch",      "ship",       "refine",     "iterate",
    "validate",  "verify",     "track",       "escalate",   "triage",     "respond",
    "recover",   "restore"};

constexpr std::string_view kAdjectives[] = {
    "reliable",         "friendly",       "supportive",   "experienced",
    "hands-on",         "collaborative",  "modern",       "diverse",
    "inclusive",        "flexible",       "dynamic",      "growing",
    "established",      "innovative",     "strong",       "clear",
    "practical",        "motivated",      "curious",      "organised",
    "detail-oriented",  "proactive",      "resilient",    "customer-focused",
    "safety-conscious", "fast-paced",     "small",        "large",
    "national",         "local",          "global",       "award-winning",
    "family-owned",     "not-for-profit", "government",   "regional",
    "remote",           "hybrid",         "full-time",    "part-time",
    "casual",           "permanent",      "temporary",    "senior",
    "junior",           "graduate",       "mid-level",    "accredited",
    "certified",        "qualified",      "skilled",      "talented",
    "passionate",       "energetic",      "calm",         "patient",
    "thoughtful",       "pragmatic",      "rigorous",     "creative",
    "analytical",       "commercial",     "technical",    "clinical",
    "operational",      "strategic",      "financial",    "digital",
    "physical",         "mental",         "competitive",  "generous",
    "attractive",       "ongoing",        "complex",      "critical",
    "essential",        "high-volume",    "high-quality", "secure",
    "scalable",         "cloud-native",   "legacy",       "new"};

constexpr std::string_view kAdverbs[] = {
    "closely",     "quickly",  "safely",    "independently", "carefully",
    "effectively", "daily",    "regularly", "confidently",   "openly",
    "proudly",     "directly", "remotely",  "weekly",        "consistently"};

constexpr std::string_view kPlaces[] = {
    "Sydney",     "Melbourne",      "Brisbane",       "Perth",
    "Adelaide",   "Hobart",         "Canberra",       "Darwin",
    "Geelong",    "Newcastle",      "Wollongong",     "Parramatta",
    "the CBD",    "the inner west", "the Gold Coast", "the Sunshine Coast",
    "Townsville", "Cairns",         "Ballarat",       "Bendigo"};

// Skills come before places in word()'s walk, although places are declared first; places are also
// picked uniformly for contact addresses.
constexpr std::string_view kSkills[] = {"Go",
                                        "C++",
                                        "Python",
                                        "Java",
                                        "TypeScript",
                                        "React",
                                        "SQL",
                                        "Kubernetes",
                                        "Terraform",
                                        "AWS",
                                        "Azure",
                                        "Linux",
                                        "Excel",
                                        "Xero",
                                        "MYOB",
                                        "SAP",
                                        "Salesforce",
                                        "Figma",
                                        "first aid",
                                        "forklift licence",
                                        "white card",
                                        "RSA",
                                        "working with children check",
                                        "manual handling",
                                        "AutoCAD",
                                        "Revit",
                                        "Power BI",
                                        "Tableau",
                                        "Jira",
                                        "Git"};

// Characters a real ad carries beyond Latin-1: dashes, quotes, bullets, an emoji, now and then a
// line in another language.
constexpr std::string_view kFlourish[] = {
    " \xe2\x80\x93 ",  // en dash
    " \xe2\x80\x94 ",  // em dash
    " \xe2\x80\x9cwe mean it\xe2\x80\x9d ",
    " (caf\xc3\xa9 on site) ",
    " \xf0\x9f\x9a\x80 ",
    " \xe2\x80\x98your\xe2\x80\x99 ",
    " \xe6\x99\xae\xe9\x80\x9a\xe8\xa9\xb1 welcome ",  // Mandarin
    " 10\xe2\x80\x93"
    "20 hours "};

// Headings are picked uniformly by ad() and never enter word()'s ranking.
constexpr std::string_view kHeadings[] = {
    "About the role",        "What you'll do", "About you",
    "What we offer",         "About us",       "Key responsibilities",
    "Skills and experience", "Why join us",    "The opportunity",
    "How to apply",          "Benefits",       "Your new team",
    "Requirements",          "Desirable",      "Day to day"};

// Openers begin 30 percent of sentences in place of a capitalised first word; they are written as
// they stand.
constexpr std::string_view kOpeners[] = {"We are looking for",  "Join us as",
                                         "You will join",       "We need",
                                         "This is a chance to", "Our clients rely on",
                                         "Every day you will",  "In this role you will",
                                         "You bring",           "We offer",
                                         "You will work with",  "Help us"};

// A word of the ads' vocabulary by rank, drawn about as Zipf's law has it: the common words above,
// the lists of words ads are made of, then the rest of the word list.
std::string_view word(std::mt19937& random, const std::vector<std::string>& rest) {
  // The rank density falls about as r to the power −0.8, a little flatter than the 1/r of the
  // comment above.
  constexpr double kSkew = 0.8;
  // The word list plus 1000 ranks for the fixed lists ahead of it; a rank stays below this bound
  // because the unit draw is strictly below 1.
  const auto vocabulary = static_cast<double>(rest.size() + 1000);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Inverse-transform sampling that reduces to u to the fifth power times the vocabulary, so ranks
  // bunch near zero. With a word list of 100,000 words the vocabulary is 101,000: u = 0.1 gives
  // 0.00001 × 101,000 = 1.01, rank 1, "and"; u = 0.5 gives 101,000 / 32 ≈ 3156, which falls past
  // every fixed list into the word list.
  auto rank = static_cast<std::size_t>(
      std::pow(unit(random) * std::pow(vocabulary, 1 - kSkew), 1 / (1 - kSkew)));
  // Subtracts each list's size in turn, so a rank picks its word from the first list it falls
  // inside.
  for (Words words : {Words(kCommon), Words(kNouns), Words(kVerbs), Words(kAdjectives),
                      Words(kAdverbs), Words(kSkills), Words(kPlaces)}) {
    if (rank < words.size()) return words[rank];
    rank -= words.size();
  }
  // What is left indexes the shuffled word list; the modulo wraps any rank that runs past its end
  // back to its start.
  return rest[rank % rest.size()];
}

// A uniform pick; the list must not be empty, since its last index is taken as size − 1.
std::string_view any(std::mt19937& random, Words words) {
  std::uniform_int_distribution<std::size_t> at(0, words.size() - 1);
  return words[at(random)];
}

// True for the given share of rolls from 0 to 99: 30 is true for 30 rolls in 100, 0 never, and 100
// or more every time.
bool chance(std::mt19937& random, int percent) {
  std::uniform_int_distribution<int> roll(0, 99);
  return roll(random) < percent;
}

// Both ends are included: between(random, 2, 3) returns 2 or 3.
int between(std::mt19937& random, int low, int high) {
  std::uniform_int_distribution<int> value(low, high);
  return value(random);
}

// Upper-cases only an ASCII first letter; text starting with any other byte, a capital or a
// multibyte character comes back unchanged.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// An opener or a capitalised ranked word, then 6 to 18 more ranked words, then a full stop.
std::string sentence(std::mt19937& random, const std::vector<std::string>& rest) {
  std::string out = chance(random, 30) ? std::string(any(random, kOpeners))
                                       : capitalised(std::string(word(random, rest)));
  for (int n = between(random, 6, 18); n > 0; --n) {
    // 8 percent of the words are preceded by a comma, so commas fall at random points.
    out += chance(random, 8) ? ", " : " ";
    out += word(random, rest);
  }
  // One sentence in ten gains a flourish and one more word; the flourishes carry their own
  // surrounding spaces, so no separator is added.
  if (chance(random, 10)) {
    out += any(random, kFlourish);
    out += word(random, rest);
  }
  out += '.';
  return out;
}

// A made-up name that reads as a surname or a street, different in every ad.
std::string name(std::mt19937& random) {
  // Two or three syllables joined and capitalised, "mar" and "ven" giving "Marven", so names come
  // from no list and rarely repeat between ads.
  static constexpr std::string_view kSyllables[] = {
      "mar", "del", "ven", "to",  "ri",  "ka", "lo", "nes", "ber", "gan", "sho",  "wi",  "tam",
      "ell", "ors", "qui", "dra", "fen", "ul", "pa", "zer", "co",  "min", "hart", "ley", "vo"};
  std::string out;
  for (int n = between(random, 2, 3); n > 0; --n) out += any(random, kSyllables);
  return capitalised(std::move(out));
}

// How to reach the advertiser: names, numbers and addresses that no other ad shares.
std::string contact(std::mt19937& random) {
  // Each call draws a fresh number in the inclusive range as decimal text.
  auto number = [&](int low, int high) { return std::to_string(between(random, low, high)); };
  // A phone number starting 04 in groups of two, three and three digits, a six-digit reference, a
  // street address with a postcode from 2000 to 7999 and a salary from $55,100 to $180,999, ending
  // in a newline like the sections.
  return "Apply now or call " + name(random) + " " + name(random) + " on 04" + number(10, 99) +
         " " + number(100, 999) + " " + number(100, 999) + ", quoting reference " +
         number(100000, 999999) + ". Our office is at " + number(1, 400) + " " + name(random) +
         " Street, " + std::string(any(random, kPlaces)) + " " + number(2000, 7999) + ". Salary $" +
         number(55, 180) + "," + number(100, 999) + " plus super.\n";
}

}  // namespace

// Fails when the file cannot be opened or holds fewer than 1000 usable words; each message names
// the file.
Result<JobAdWriter> JobAdWriter::from_word_list(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    return std::unexpected("no word list at " + file.string() +
                           " (Debian's wbritish; scripts/install-deps installs it)");
  }
  // Plain lower-case words only: no names, no possessives.
  std::vector<std::string> words;
  // Lines with a capital, apostrophe, digit, accented letter or trailing carriage return fail the
  // a–z test and are dropped, as are empty lines.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::ranges::all_of(line, [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.push_back(std::move(line));
    }
  }
  // word() also relies on this floor: its modulo needs a non-empty list.
  if (words.size() < 1000)
    return std::unexpected("the word list at " + file.string() + " is too short");
  // The list is in alphabetical order; ranks take it in an order of their own, the same every run.
  std::ranges::shuffle(words, std::mt19937(7));
  return JobAdWriter(std::move(words));
}

// Sections are added until the text reaches `at_least` bytes, so it overshoots by part of a
// section plus the contact paragraph; with `at_least` 0 the ad is the contact line alone.
std::string JobAdWriter::ad(std::mt19937& random, std::size_t at_least) const {
  std::string out;
  while (out.size() < at_least) {
    out += any(random, kHeadings);
    out += "\n\n";
    // Half the sections are one paragraph of 2 to 5 sentences separated by spaces.
    if (chance(random, 50)) {
      for (int n = between(random, 2, 5); n > 0; --n) {
        out += sentence(random, words_);
        out += ' ';
      }
      // Turns the space after the last sentence into a newline; at least two sentences were just
      // written, so the string is not empty.
      out.back() = '\n';
    } else {
      // The other half are 3 to 6 bullet lines, 70 percent with a multibyte bullet and the rest
      // with a hyphen.
      for (int n = between(random, 3, 6); n > 0; --n) {
        out += chance(random, 70) ? "\xe2\x80\xa2 " : "- ";
        out += sentence(random, words_);
        out += '\n';
      }
    }
    // Ends each section with a blank line.
    out += '\n';
  }
  out += contact(random);
  return out;
}

}  // namespace qep::bench

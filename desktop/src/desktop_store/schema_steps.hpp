#pragma once
// The schema steps that opening applies itself. Opening runs them in this order, with the
// content identity steps (content_identity::migrate) between the two; the review-retention steps
// are left to start-up maintenance. Each throws on failure.
#include <SQLiteCpp/Database.h>

namespace qep::desktop_store {

// Steps 1, 2, 4 and 5 (saved jobs, profiles, consent, scan operations and reviews) in one
// transaction that takes the write lock at once.
void apply_first_steps(SQLite::Database& db);

// Step 12 (cover letters), outside an explicit transaction: each statement commits by itself.
void apply_cover_letter_step(SQLite::Database& db);

}  // namespace qep::desktop_store

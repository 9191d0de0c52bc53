#pragma once
// The local database: opening with every schema step, and the saved jobs.
//
// There is no long-lived connection. Every command and task opens the database with
// DesktopStore::open_in, works on that one connection and drops it. Opening is also the only place
// where the schema is brought up to date.
//
// The module lives in desktop_store/, a file for each thing it holds:
//   texts.hpp                 the fixed texts
//   db_error                  DbError, guarded() and reported(): from a failure to a fixed text
//   transaction               Transaction
//   columns                   column readers that check the stored type
//   store.hpp                 DesktopStore; opening in connection.cpp, saved jobs in saved_jobs.cpp
//   schema_steps              the schema steps opening applies
//   job_records.hpp           CompleteJob, CollectedJob and what saving gives
//   job_columns.hpp           a saved job's columns, stated once, and the statements made of them
//   composed_text.hpp         text (SQL above all) composed at compile time
//   job_rows                  a saved job's row read as a record, or written as JSON; the binds
//   raw_statement             statements on the bare SQLite interface, for rows by the thousand
//   saved_job_descriptions    many descriptions on one statement
#include "desktop_store/columns.hpp"
#include "desktop_store/db_error.hpp"
#include "desktop_store/job_columns.hpp"
#include "desktop_store/job_records.hpp"
#include "desktop_store/job_rows.hpp"
#include "desktop_store/saved_job_descriptions.hpp"
#include "desktop_store/store.hpp"
#include "desktop_store/texts.hpp"
#include "desktop_store/transaction.hpp"

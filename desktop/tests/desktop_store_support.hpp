#pragma once
// What both files of the local database's test program use: a store opened in a folder, and a
// second, plain connection to its file.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "desktop_store.hpp"

namespace qep::desktop_store::test {

// A second, plain connection for looking at and arranging the file.
inline SQLite::Database raw(const std::filesystem::path& folder) {
  return SQLite::Database((folder / "qep.sqlite3").string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

// The store in `folder`; a failed open fails the test.
inline DesktopStore open(const std::filesystem::path& folder) {
  auto store = DesktopStore::open_in(folder);
  EXPECT_TRUE(store.has_value()) << store.error();
  return std::move(*store);
}

}  // namespace qep::desktop_store::test

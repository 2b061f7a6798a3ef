// Reading a test's database with SQLite directly, past the code under test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace zm::test {

// One column of every row a query gives, joined by ','; "error: ..." when
// the query cannot be prepared.
inline std::string query_text(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            out += (out.empty() ? "" : ",") + std::string(text ? text : "NULL");
        }
    } else {
        out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

}  // namespace zm::test

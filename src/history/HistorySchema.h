// The layout of History.db and how an older file is brought up to it.
// PRAGMA user_version holds the layout's version; each migration takes a
// file from one version to the next, in one transaction, so a file from any
// earlier release opens in this one. A file from a newer release is refused
// rather than changed.
#pragma once

#include <string>

#include "history/SqliteDatabase.h"

namespace corvanta {

constexpr const char* HistoryFileName = "History.db";

// The version this program writes.
int HistorySchemaVersion();

// Sets the writer's connection up (WAL, short busy wait, incremental
// vacuum) and migrates the file to HistorySchemaVersion. ESqliteError from SQLite; a newer file's
// version raises EHistoryTooNew.
void PrepareHistoryForWriting(TSqliteDatabase& db);

CORVANTA_DECLARE_EXCEPTION(EHistoryTooNew, Exception);

}  // namespace corvanta

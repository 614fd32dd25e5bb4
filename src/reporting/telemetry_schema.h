// The telemetry database's tables: what a file must hold to be ours, and their creation.
#pragma once

#include <string>

#include "reporting/telemetry_sqlite.h"

namespace sarvik::telemetry {

enum class SchemaKind {
  Empty,    // no tables yet: ours to set up
  Ours,     // our tables (some may still be missing)
  Foreign,  // another program's database: never written
};

struct SchemaCheck {
  SchemaKind kind = SchemaKind::Empty;
  std::string reason;  // why a file counts as foreign
};

// Reads the schema catalogue; throws sqlite::Error when the file cannot be read.
SchemaCheck inspect_schema(sqlite::Connection& db);

// Creates the missing tables and indexes in one transaction.
void create_schema(sqlite::Connection& db);

// Whether a table of that name exists (readers' guard).
bool has_table(sqlite::Connection& db, const std::string& name);

}  // namespace sarvik::telemetry

/*
 * Decides whether an SQLite file belongs to this program and creates the tables it needs. The
 * check lists the file's tables and triggers, stops at the first unknown one, and then compares
 * the columns of our tables with a fixed list. That list and the SQL script describe the same
 * tables, so a change to one needs the matching change in the other.
 */
#include "reporting/telemetry_schema.h"

#include <set>
#include <vector>

namespace sarvik::telemetry {

namespace {

// The columns a table must have at least; additional ones are not objected to.
struct TableSpec {
  const char* name;
  std::vector<std::string> columns;
};

const std::vector<TableSpec>& table_specs() {
  static const std::vector<TableSpec> specs = {
      {"sessions", {"id", "started_at", "ended_at", "duration_sec", "attacks", "cycles", "gold", "elixir", "dark", "errors"}},
      {"errors", {"id", "session_id", "ts", "message"}},
      {"attacks", {"id", "session_id", "ts", "gold", "elixir", "dark"}},
  };
  return specs;
}

// IF NOT EXISTS lets the script run again on a database that already has the tables, but it never
// adds a column to them. A column newly listed in table_specs would therefore make existing files
// count as foreign.
const char* SCHEMA_SQL =
    "CREATE TABLE IF NOT EXISTS sessions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT,"
    " duration_sec REAL,"
    " attacks INTEGER NOT NULL DEFAULT 0,"
    " cycles INTEGER NOT NULL DEFAULT 0,"
    " gold INTEGER NOT NULL DEFAULT 0,"
    " elixir INTEGER NOT NULL DEFAULT 0,"
    " dark INTEGER NOT NULL DEFAULT 0,"
    " errors INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS errors ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id INTEGER REFERENCES sessions(id),"
    " ts TEXT NOT NULL,"
    " message TEXT NOT NULL);"
    // One row per attack with the loot read before it (null where unread).
    "CREATE TABLE IF NOT EXISTS attacks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id INTEGER REFERENCES sessions(id),"
    " ts TEXT NOT NULL,"
    " gold INTEGER,"
    " elixir INTEGER,"
    " dark INTEGER);"
    "CREATE INDEX IF NOT EXISTS idx_sessions_started ON sessions(started_at);"
    "CREATE INDEX IF NOT EXISTS idx_errors_ts ON errors(ts);"
    "CREATE INDEX IF NOT EXISTS idx_attacks_ts ON attacks(ts);";

}  // namespace

SchemaCheck inspect_schema(sqlite::Connection& db) {
  SchemaCheck check;
  std::set<std::string> ours;
  for (const auto& spec : table_specs()) ours.insert(spec.name);
  // Views only read; a table or trigger we do not know marks another program's database.
  sqlite::Statement objects = db.prepare("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'trigger')");
  std::vector<std::string> present;
  while (objects.step()) {
    std::string type = objects.get_text("type").value_or("");
    std::string name = objects.get_text("name").value_or("");
    // Our own files contain such a table too, since AUTOINCREMENT makes SQLite keep
    // sqlite_sequence.
    if (type == "table" && name.rfind("sqlite_", 0) == 0) continue;  // SQLite's own tables
    if (type != "table" || !ours.count(name)) {
      check.kind = SchemaKind::Foreign;
      check.reason = "begona " + type + " '" + name + "'";
      return check;
    }
    present.push_back(name);
  }
  // With no table of ours and nothing foreign, the result keeps its default kind, which marks a
  // database still to be filled.
  if (present.empty()) return check;
  check.kind = SchemaKind::Ours;
  sqlite::Statement columns = db.prepare("SELECT name FROM pragma_table_info(?)");
  for (const auto& spec : table_specs()) {
    bool exists = false;
    for (const auto& p : present) exists = exists || p == spec.name;
    // A missing table is no reason to refuse the file, because create_schema can add it.
    if (!exists) continue;
    // One statement serves all tables, and SQLite refuses a new binding until a statement that has
    // been stepped is reset.
    columns.reset();
    columns.bind(1, std::string(spec.name));
    std::set<std::string> have;
    while (columns.step()) have.insert(columns.get_text("name").value_or(""));
    for (const auto& c : spec.columns) {
      if (!have.count(c)) {
        check.kind = SchemaKind::Foreign;
        check.reason = std::string("'") + spec.name + "' jadvalida '" + c + "' ustuni yo'q";
        return check;
      }
    }
  }
  return check;
}

void create_schema(sqlite::Connection& db) {
  // The commit is reached after the whole script has run, so an exception from any statement
  // leaves before it.
  sqlite::Transaction tx(db);
  db.exec(SCHEMA_SQL);
  tx.commit();
}

// For queries on a table that may be absent even in a file judged to be ours.
bool has_table(sqlite::Connection& db, const std::string& name) {
  sqlite::Statement st = db.prepare("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, name);
  return st.step();
}

}  // namespace sarvik::telemetry

#include "reporting/telemetry_sqlite.h"

#include <sqlite3.h>

namespace sarvik::sqlite {

namespace {
std::string message_of(sqlite3* db, int rc, const std::string& what) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return what + ": " + text;
}
}  // namespace

bool Error::is_corrupt() const {
  int p = primary_code();
  return p == SQLITE_CORRUPT || p == SQLITE_NOTADB;
}

bool Error::is_busy() const {
  int p = primary_code();
  return p == SQLITE_BUSY || p == SQLITE_LOCKED;
}

// ---------------------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = message_of(db, rc, "prepare");
    int code = sqlite3_extended_errcode(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw Error(code, msg);
  }
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) columns_.emplace_back(sqlite3_column_name(stmt_, i));
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), columns_(std::move(other.columns_)) {
  other.stmt_ = nullptr;
}

void Statement::check(int rc, const char* what) const {
  if (rc != SQLITE_OK) throw Error(sqlite3_extended_errcode(db_), message_of(db_, rc, what));
}

Statement& Statement::bind(int index, int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value), "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value), "bind");
  return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
  check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT), "bind");
  return *this;
}

Statement& Statement::bind(int index, std::optional<int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, std::optional<double> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, std::optional<std::string> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  check(sqlite3_bind_null(stmt_, index), "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw Error(sqlite3_extended_errcode(db_), message_of(db_, rc, "step"));
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_index(const std::string& column) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == column) return static_cast<int>(i);
  throw Error(SQLITE_RANGE, "no column '" + column + "'");
}

bool Statement::is_null(const std::string& column) const {
  return sqlite3_column_type(stmt_, column_index(column)) == SQLITE_NULL;
}

int64_t Statement::get_int(const std::string& column) const {
  return sqlite3_column_int64(stmt_, column_index(column));
}

double Statement::get_double(const std::string& column) const {
  return sqlite3_column_double(stmt_, column_index(column));
}

std::optional<std::string> Statement::get_text(const std::string& column) const {
  return text_at(column_index(column));
}

std::optional<std::string> Statement::text_at(int i) const {
  if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------------------------

std::string file_uri(const std::string& path) {
  std::string out = "file:";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Connection::Connection(const std::string& path, Mode mode, int busy_timeout_ms, bool immutable) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  switch (mode) {
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  // Always a file URI, so a path that happens to look like a URI or ":memory:" stays a path.
  std::string uri = file_uri(path);
  if (immutable) uri += "?immutable=1";
  int rc = sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = message_of(db_, rc, "open");
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(code, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Statement Connection::prepare(const std::string& sql) { return Statement(db_, sql); }

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = std::string("exec: ") + (err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    throw Error(sqlite3_extended_errcode(db_), msg);
  }
}

std::optional<std::string> Connection::query_text(const std::string& sql) {
  Statement st = prepare(sql);
  if (!st.step()) return std::nullopt;
  return st.text_at(0);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(Connection& db, bool immediate) : db_(db) {
  db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace sarvik::sqlite

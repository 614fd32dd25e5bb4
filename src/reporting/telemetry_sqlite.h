// A thin layer over the SQLite C library for the telemetry database: one connection, prepared
// statements with bound values (no value is ever spliced into SQL text), rows read by column
// name, and errors as exceptions that carry SQLite's result code.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sarvik::sqlite {

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }          // the extended result code
  int primary_code() const { return code_ & 0xff; }
  // The file is not a database or is damaged.
  bool is_corrupt() const;
  // Another connection held the lock past the busy time-out.
  bool is_busy() const;

 private:
  int code_;
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  // Parameters are numbered from 1.
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::string& value);
  Statement& bind(int index, std::optional<int64_t> value);
  Statement& bind(int index, std::optional<double> value);
  Statement& bind(int index, std::optional<std::string> value);
  Statement& bind_null(int index);

  // Next row: true when a row is there, false when done.
  bool step();
  // Runs to the end (a statement without rows).
  void run();
  // Ready to run again with new values.
  void reset();

  // Values of the current row by column name (a missing column throws).
  bool is_null(const std::string& column) const;
  int64_t get_int(const std::string& column) const;  // null reads as 0
  double get_double(const std::string& column) const;  // null reads as 0
  std::optional<std::string> get_text(const std::string& column) const;
  std::optional<std::string> text_at(int column) const;

 private:
  int column_index(const std::string& column) const;
  void check(int rc, const char* what) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<std::string> columns_;
};

class Connection {
 public:
  enum class Mode { ReadOnly, ReadWrite, ReadWriteCreate };
  // `immutable` reads a file that nobody can change (a read-only folder) without lock files.
  Connection(const std::string& path, Mode mode, int busy_timeout_ms, bool immutable = false);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement prepare(const std::string& sql);
  // Runs statements that take no values (schema, pragmas, BEGIN/COMMIT).
  void exec(const std::string& sql);
  // First column of the first row of a statement without values, as text (pragmas).
  std::optional<std::string> query_text(const std::string& sql);
  int64_t last_insert_rowid() const;
  // The file could only be opened for reading.
  bool read_only() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& db, bool immediate = true);
  ~Transaction();
  void commit();

 private:
  Connection& db_;
  bool open_ = true;
};

// "file:" URI of a path with the characters a URI reserves escaped.
std::string file_uri(const std::string& path);

}  // namespace sarvik::sqlite

// Small helpers of the telemetry tests: databases written row by row, file contents for
// "nothing changed" checks, and a body run as an unprivileged user (permissions apply to it).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/file_util.h"
#include "reporting/telemetry_schema.h"
#include "reporting/telemetry_sqlite.h"

namespace sarvik::testing {

struct SessionRow {
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<double> duration_sec;
  int64_t attacks = 0, cycles = 0, gold = 0, elixir = 0, dark = 0, errors = 0;
};

// A database with our schema and these session rows (and error rows: ts, message).
inline void write_telemetry_db(const std::string& path, const std::vector<SessionRow>& sessions,
                               const std::vector<std::pair<std::string, std::string>>& errors = {}) {
  sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate, 1000);
  telemetry::create_schema(db);
  sqlite::Transaction tx(db);
  auto insert = db.prepare(
      "INSERT INTO sessions (started_at, ended_at, duration_sec, attacks, cycles, gold, elixir, dark, errors)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& s : sessions) {
    insert.reset();
    insert.bind(1, s.started_at).bind(2, s.ended_at).bind(3, s.duration_sec).bind(4, s.attacks).bind(5, s.cycles);
    insert.bind(6, s.gold).bind(7, s.elixir).bind(8, s.dark).bind(9, s.errors);
    insert.run();
  }
  auto err = db.prepare("INSERT INTO errors (session_id, ts, message) VALUES (NULL, ?, ?)");
  for (const auto& [ts, message] : errors) {
    err.reset();
    err.bind(1, ts).bind(2, message);
    err.run();
  }
  tx.commit();
}

// The whole file, or "<missing>".
inline std::string bytes_of(const std::string& path) { return read_file(path).value_or("<missing>"); }

// Runs `body` as user nobody when the tests run as root (a root caller ignores permission
// bits), else directly; its return value is the result (0 = as expected).
inline int as_unprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    int rc = 91;
    try {
      rc = body();
    } catch (...) {
      rc = 92;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace sarvik::testing

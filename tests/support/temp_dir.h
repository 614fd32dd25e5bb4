// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace sarvik::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with arguments in `cwd` and captures its output. With `unprivileged`, a
// root caller runs it as user nobody (so permission checks apply as for a normal user).
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          bool unprivileged = false);

}  // namespace sarvik::testing

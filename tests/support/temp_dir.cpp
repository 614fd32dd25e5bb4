/*
 * Gives a test a private folder and a way to run a program with its output captured. TempDir
 * creates the folder on construction and deletes it on destruction; run_program keeps the child's
 * stdout and stderr in a TempDir of its own and reads them back once the child has ended.
 */
#include "support/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sarvik::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "sarvik-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards `tmpl` holds the real name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions away from the folder, and without them its entries could not
  // be removed. `ec` keeps the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  fs::path p = fs::path(path_) / name;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          bool unprivileged) {
  // Files, unlike pipes, do not fill up, so the child cannot block on output while the parent sits
  // in waitpid.
  TempDir io;
  std::string out_path = io.file("out");
  std::string err_path = io.file("err");
  std::vector<std::string> argv;
  if (unprivileged && ::geteuid() == 0) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
  } else {
    argv = {program};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Opened before setpriv changes the user: the program writes through inherited descriptors and
    // needs no access to this folder, which mkdtemp opens to its owner only.
    FILE* o = std::fopen(out_path.c_str(), "wb");
    FILE* e = std::fopen(err_path.c_str(), "wb");
    if (!o || !e) ::_exit(127);
    ::dup2(fileno(o), 1);
    ::dup2(fileno(e), 2);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProcessResult r;
  // Death by a signal is reported the way a shell does it, so SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

}  // namespace sarvik::testing

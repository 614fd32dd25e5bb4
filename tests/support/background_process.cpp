/*
 * Forks a program with its standard input on a pipe and its output and errors in files inside a
 * fresh temporary directory. The constructor builds the argument list, paths and environment
 * before the fork, because the child works from those copies until execve. running() is the one
 * place that reaps the child; wait_exit() and wait_for_output() poll it, and the exit code is
 * decoded from the status it stored. The destructor closes the input, ends the process group if
 * the child still runs, and removes the directory last.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/file_util.h"

namespace sarvik::testing {

BackgroundProcess::BackgroundProcess(Options options) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sarvik-proc-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";
  int in_pipe[2];
  // O_CLOEXEC closes both original ends at execve. Were the program to inherit the write end, it
  // would never see end of input after close_stdin().
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so `args` must not change from here until
  // execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is built before the fork: the child only calls what is safe there.
  std::map<std::string, std::string> env_map;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    // Splits at the first '=': "A=b=c" gives the name A and the value "b=c".
    if (eq != std::string::npos) env_map[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env_map[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env_map) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come. A
    // changed parent id shows that case.
    if (::getppid() != parent) std::_Exit(127);
    ::setpgid(0, 0);
    if (::chdir(options.cwd.c_str()) != 0) std::_Exit(127);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) std::_Exit(127);
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    std::_Exit(127);
  }
  ::close(in_pipe[0]);
  stdin_fd_ = in_pipe[1];
}

BackgroundProcess::~BackgroundProcess() {
  close_stdin();
  if (running()) {
    ::kill(-pid_, SIGTERM);
    // A negative result means the three seconds passed, since real exit codes are zero or more.
    if (wait_exit(3.0) < 0) {
      ::kill(-pid_, SIGKILL);
      wait_exit(3.0);
    }
  }
  // With an error code, remove_all reports a failed removal there and does not throw out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void BackgroundProcess::write_stdin(const std::string& text) {
  if (stdin_fd_ < 0) return;
  size_t done = 0;
  // A pipe may take only part of the text at once, so the loop goes on from the bytes already
  // written.
  while (done < text.size()) {
    const ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void BackgroundProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::string BackgroundProcess::output() const { return read_file(dir_ + "/stdout").value_or(""); }
std::string BackgroundProcess::errors() const { return read_file(dir_ + "/stderr").value_or(""); }

size_t BackgroundProcess::wait_for_output(const std::string& fragment, double timeout_s, size_t from) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (true) {
    const std::string out = output();
    // With output "ok> " and the fragment "> ", the match is at 2 and the result is 4. Passing 4
    // as the next `from` skips this prompt.
    const size_t at = from < out.size() ? out.find(fragment, from) : std::string::npos;
    if (at != std::string::npos) return at + fragment.size();
    if (!running() || std::chrono::steady_clock::now() > until) return std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

bool BackgroundProcess::running() {
  // A child can be reaped only once, so the flag keeps later calls away from waitpid and leaves
  // status_ intact.
  if (reaped_ || pid_ <= 0) return false;
  const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

int BackgroundProcess::wait_exit(double timeout_s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (running()) {
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!reaped_) return -1;
  // A program ended by SIGKILL (9) gives 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

}  // namespace sarvik::testing

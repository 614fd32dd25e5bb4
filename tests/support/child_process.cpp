/*
 * Forks a program whose output and errors go to two files in the temporary directory, and polls
 * for its end. wait_exit() is the one place that reaps the child and keeps its code in exit_code_;
 * running() is the same call with no waiting time. Readers load the whole file anew on each call.
 * The destructor kills and reaps the child before it deletes the files.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/file_util.h"

namespace sarvik::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                           const std::map<std::string, std::string>& env) {
  // The process id and this counter together keep the file names of several children apart: the
  // second child of process 40 uses sarvik_child_40_2.
  static int counter = 0;
  std::string stem = (std::filesystem::temp_directory_path() /
                      ("sarvik_child_" + std::to_string(::getpid()) + "_" + std::to_string(++counter)))
                         .string();
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Catches a parent that died before the death signal was set up; 126 tells this apart from the
    // 127 of the other failures.
    if (::getppid() != parent) ::_exit(126);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // The final 1 lets a given value replace an inherited one. Only the child's copy of the
    // environment changes.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    FILE* o = std::fopen(out_path_.c_str(), "wb");
    FILE* e = std::fopen(err_path_.c_str(), "wb");
    if (!o || !e) ::_exit(127);
    ::dup2(fileno(o), 1);
    ::dup2(fileno(e), 2);
    // Signals blocked by the test runner's threads must not stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // SIGKILL leaves a zombie until it is waited for, so this call collects it.
    wait_exit(5);
  }
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
}

// Even with a zero timeout wait_exit() asks waitpid once before it looks at the deadline, so the
// answer is current.
bool ChildProcess::running() { return pid_ > 0 && wait_exit(0) == -1; }

void ChildProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::wait_exit(double timeout_s) {
  // After the child is reaped its stored code is the answer; another waitpid on that id would
  // fail.
  if (exit_code_ != -1 || pid_ <= 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ChildProcess::out() const { return read_file(out_path_).value_or(""); }
std::string ChildProcess::err() const { return read_file(err_path_).value_or(""); }

bool ChildProcess::wait_for_output(const std::string& fragment, double timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(fragment) != std::string::npos) return true;
    // Reads the file again, because the program may have written the fragment between the first
    // read and its end.
    if (!running()) return out().find(fragment) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace sarvik::testing

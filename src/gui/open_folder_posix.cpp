// xdg-open on Linux and the BSDs, open on macOS.
#ifndef _WIN32

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

#include "gui/open_folder.h"

extern char** environ;

namespace sarvik::gui {

void open_folder_in_file_browser(const std::string& folder) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  pid_t pid = 0;
  const char* argv[] = {opener, folder.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, opener, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string(opener) + " ishga tushmadi");
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace sarvik::gui

#endif  // !_WIN32

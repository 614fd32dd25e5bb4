#include "app/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace sarvik {

void write_file_atomic(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  // Write through a symbolic link to the file it names, so the link itself survives.
  std::error_code link_ec;
  fs::path target = fs::is_symlink(path, link_ec) ? fs::canonical(path, link_ec) : fs::path(path);
  if (link_ec) target = fs::path(path);
  const std::string real_path = target.string();
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // One fixed temporary name beside the target ("stats.json.tmp"): a write killed half-way
  // leaves that one file, which the next write replaces, never a trail of unique names.
  std::string temp_name = target.filename().string();
  temp_name += ".tmp";
  std::string tmpl = (dir / temp_name).string();
  // Two writers of one file in this process would share the temporary name.
  static std::mutex writers;
  std::lock_guard<std::mutex> lock(writers);
  int fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Vaqtinchalik fayl yaratib bo'lmadi: " + tmpl + ": " + std::strerror(errno));
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw std::runtime_error(what + ": " + path + ": " + std::strerror(err));
  };
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(real_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Faylga yozib bo'lmadi");
    }
    written += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) fail("Fayl huquqlarini o'rnatib bo'lmadi");
  if (::fsync(fd) != 0) fail("Faylni diskka yozib bo'lmadi");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error("Faylni yopib bo'lmadi: " + path + ": " + std::strerror(err));
  }
  if (::rename(tmpl.c_str(), real_path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error("Faylni almashtirib bo'lmadi: " + path + ": " + std::strerror(err));
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace sarvik

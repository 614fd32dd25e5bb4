/*
 * Keeps a process-wide map from template path to decoded image, so callers asking for the same
 * unchanged file get the same pixels. The map holds weak pointers: an image lives as long as some
 * caller holds it, and dead entries are swept on a later load or count. One mutex guards the map.
 */
#include "vision/shared_templates.h"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "image_codec/image_codec.h"


namespace sarvik::vision {

namespace fs = std::filesystem;

namespace {

struct StoredTemplate {
  fs::file_time_type modified;
  uintmax_t size = 0;
  std::weak_ptr<const cv::Mat> image;  // held by the Visions that use it
};

struct TemplateStore {
  std::mutex mutex;
  std::map<std::string, StoredTemplate> files;
};

TemplateStore& store() {
  static TemplateStore s;
  return s;
}

std::string key_of(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // Relative and absolute spellings of one path end up as the same key; if the absolute form
  // cannot be made, the path is used as given.
  return (ec ? path : absolute).lexically_normal().string();
}

void drop_unused(TemplateStore& s) {
  for (auto it = s.files.begin(); it != s.files.end();) {
    it = it->second.image.expired() ? s.files.erase(it) : std::next(it);
  }
}

}  // namespace

std::shared_ptr<const cv::Mat> shared_template_image(const fs::path& file) {
  std::error_code ec;
  // Size and time are taken before the read, so a file replaced in between is stored under its old
  // stamp and read again on the next call.
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return nullptr;
  const fs::file_time_type modified = fs::last_write_time(file, ec);
  if (ec) return nullptr;
  const std::string key = key_of(file);
  TemplateStore& s = store();
  // Held while the file is read: two bots asking for one template at once read it once.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (auto it = s.files.find(key); it != s.files.end() && it->second.size == size && it->second.modified == modified) {
    if (auto image = it->second.image.lock()) return image;
  }
  cv::Mat image;
  try {
    image = sarvik::image_codec::read_file(file.string());
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty() || image.type() != CV_8UC3) return nullptr;
  auto shared = std::make_shared<const cv::Mat>(std::move(image));
  drop_unused(s);
  s.files[key] = StoredTemplate{modified, size, shared};
  return shared;
}

void forget_shared_templates(const fs::path& folder) {
  // Joining an empty name leaves a trailing separator, so forgetting `a/tpl` does not touch files
  // under `a/tpl_old`.
  const std::string prefix = key_of(folder / "");
  TemplateStore& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.files.begin(); it != s.files.end();) {
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? s.files.erase(it) : std::next(it);
  }
}

size_t shared_template_count() {
  TemplateStore& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  drop_unused(s);
  return s.files.size();
}

}  // namespace sarvik::vision

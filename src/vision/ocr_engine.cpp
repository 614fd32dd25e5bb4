#include "vision/ocr_engine.h"

#include "vision/vision_log.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>


namespace sarvik::vision {

namespace fs = std::filesystem;

namespace {


bool holds_eng(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "eng.traineddata", ec);
}

// The data folder that belongs to an installation's tesseract program.
std::optional<fs::path> data_dir_of_program(const fs::path& program) {
  const fs::path bin = program.parent_path();
  std::vector<fs::path> candidates{bin / "tessdata"};
  const fs::path share = bin.parent_path() / "share";
  std::error_code ec;
  if (fs::is_directory(share / "tesseract-ocr", ec)) {
    std::vector<fs::path> versions;
    for (const auto& e : fs::directory_iterator(share / "tesseract-ocr", ec)) versions.push_back(e.path());
    std::sort(versions.rbegin(), versions.rend());  // newest version first
    for (const auto& v : versions) candidates.push_back(v / "tessdata");
  }
  candidates.push_back(share / "tessdata");
  for (const auto& c : candidates) {
    if (holds_eng(c)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> data_dir_of_path(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    if (holds_eng(p)) return p;
    if (holds_eng(p / "tessdata")) return p / "tessdata";
    return std::nullopt;
  }
  if (fs::is_regular_file(p, ec)) return data_dir_of_program(p);
  return std::nullopt;
}

std::optional<fs::path> program_on_search_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
#ifdef _WIN32
  const char sep = ';';
  const char* names[] = {"tesseract.exe"};
#else
  const char sep = ':';
  const char* names[] = {"tesseract"};
#endif
  while (!rest.empty()) {
    const size_t cut = rest.find(sep);
    const fs::path dir(std::string(rest.substr(0, cut)));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (dir.empty()) continue;
    for (const char* n : names) {
      std::error_code ec;
      if (fs::is_regular_file(dir / n, ec)) return dir / n;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> usual_data_dirs() {
  std::vector<fs::path> dirs{"C:\\Program Files\\Tesseract-OCR\\tessdata"};
  if (const char* local = std::getenv("LOCALAPPDATA")) dirs.push_back(fs::path(local) / "Tesseract-OCR" / "tessdata");
  for (const char* d : {"C:\\Program Files (x86)\\Tesseract-OCR\\tessdata", "/opt/homebrew/share/tessdata",
                        "/usr/local/share/tessdata", "/usr/share/tesseract-ocr/5/tessdata",
                        "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"}) {
    dirs.emplace_back(d);
  }
  return dirs;
}

}  // namespace

std::optional<std::string> find_tesseract(const std::string& path) {
  if (path != "auto" && !path.empty()) {
    if (auto dir = data_dir_of_path(fs::path(path))) {
      vision_log.info("Tesseract topildi (config): %s", dir->string());
      return dir->string();
    }
    vision_log.warning("Ko'rsatilgan tesseract yo'li topilmadi: %s", path);
    return std::nullopt;
  }
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
    if (auto dir = data_dir_of_path(fs::path(prefix))) {
      vision_log.info("Tesseract topildi: %s", dir->string());
      return dir->string();
    }
  }
  if (auto program = program_on_search_path()) {
    if (auto dir = data_dir_of_program(*program)) {
      vision_log.info("Tesseract topildi (PATH): %s", dir->string());
      return dir->string();
    }
  }
  for (const auto& d : usual_data_dirs()) {
    if (holds_eng(d)) {
      vision_log.info("Tesseract topildi: %s", d.string());
      return d.string();
    }
  }
  vision_log.warning(
      "Tesseract topilmadi — OCR ishlamaydi. O'rnatish: Windows — "
      "https://github.com/UB-Mannheim/tesseract/wiki o'rnatuvchisi (\"Add to PATH\" belgisini qo'ying); "
      "macOS — brew install tesseract; Linux — sudo apt install tesseract-ocr tesseract-ocr-eng. "
      "Yoki config.yaml da vision.tesseract_path ni qo'lda ko'rsating.");
  return std::nullopt;
}

// Initialised engines over one language-data folder, lent one read at a time.
class OcrEnginePool {
 public:
  OcrEnginePool(std::string data_dir, size_t max_engines) : data_dir_(std::move(data_dir)), max_(max_engines) {}
  ~OcrEnginePool() {
    for (auto& api : idle_) api->End();
  }
  OcrEnginePool(const OcrEnginePool&) = delete;
  OcrEnginePool& operator=(const OcrEnginePool&) = delete;

  // Gives the engine back to the pool when the read is done.
  class Lease {
   public:
    Lease(OcrEnginePool* pool, std::unique_ptr<tesseract::TessBaseAPI> api) : pool_(pool), api_(std::move(api)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (api_) pool_->give_back(std::move(api_));
    }
    tesseract::TessBaseAPI* get() const { return api_.get(); }

   private:
    OcrEnginePool* pool_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
  };

  // An idle engine, a new one while fewer than the limit exist, else the next one given back.
  // Holds no engine when the data cannot be loaded.
  Lease borrow() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      returned_.wait(lock, [&] { return failed_ || !idle_.empty() || made_ < max_; });
      if (!idle_.empty()) {
        auto api = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(api));
      }
      if (failed_) return Lease(this, nullptr);
      ++made_;
    }
    auto api = make_engine();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!api) {
      --made_;
      failed_ = true;
      returned_.notify_all();
    }
    return Lease(this, std::move(api));
  }

  size_t made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> make_engine() {
    // The engine's settings include process-wide ones (its debug file): one engine is set up at a time.
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> lock(init_mutex);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(data_dir_.c_str(), "eng") != 0) {
      vision_log.warning("Tesseract ishga tushmadi (%s) — OCR ishlamaydi, raqamlar o'qilmaydi.", data_dir_);
      return nullptr;
    }
    // The engine's own diagnostics (statistics dumps on blank crops) would flood standard error.
#ifdef _WIN32
    api->SetVariable("debug_file", "NUL");
#else
    api->SetVariable("debug_file", "/dev/null");
#endif
    return api;
  }

  void give_back(std::unique_ptr<tesseract::TessBaseAPI> api) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(api));
    returned_.notify_one();
  }

  const std::string data_dir_;
  const size_t max_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
  size_t made_ = 0;
  bool failed_ = false;
};

namespace {

// Processors this process may run on: more engines than that never read at the same time.
size_t usable_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::mutex pools_mutex;
std::map<std::string, std::weak_ptr<OcrEnginePool>>& pools() {
  static std::map<std::string, std::weak_ptr<OcrEnginePool>> all;
  return all;
}

std::shared_ptr<OcrEnginePool> shared_pool(const std::string& data_dir) {
  std::lock_guard<std::mutex> lock(pools_mutex);
  std::weak_ptr<OcrEnginePool>& slot = pools()[data_dir];
  auto pool = slot.lock();
  if (!pool) {
    pool = std::make_shared<OcrEnginePool>(data_dir, usable_processors());
    slot = pool;
  }
  return pool;
}

}  // namespace

size_t ocr_engines_made(const std::string& data_dir) {
  std::shared_ptr<OcrEnginePool> pool;
  {
    std::lock_guard<std::mutex> lock(pools_mutex);
    auto it = pools().find(data_dir);
    if (it != pools().end()) pool = it->second.lock();
  }
  return pool ? pool->made() : 0;
}

OcrEngine::OcrEngine(std::optional<std::string> data_dir) : data_dir_(std::move(data_dir)) {}

OcrEngine::~OcrEngine() = default;

bool OcrEngine::available() {
  if (tried_) return ready_;
  tried_ = true;
  if (!data_dir_) return false;
  pool_ = shared_pool(*data_dir_);
  // The first engine is made now, so that a folder without usable data is known at once.
  ready_ = pool_->borrow().get() != nullptr;
  if (!ready_) pool_.reset();
  return ready_;
}

// Tesseract's OpenMP workers cost more than they save on one line of digits, and on a busy
// machine their spinning multiplies the time of a read (its parallel loops name their own
// thread counts, so only making every OpenMP region inactive keeps them on the reading
// thread). Looked up at run time: the engine brings the OpenMP runtime along when it was
// built with it, and there is nothing to do otherwise. The setting belongs to the calling
// thread (each bot, each account's worker reads on its own), so every reading thread makes it.
void keep_ocr_on_the_calling_thread() {
#ifndef _WIN32
  thread_local const bool done = [] {
    using SetLevels = void (*)(int);
    if (const auto set_levels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
      set_levels(0);
    return true;
  }();
  (void)done;
#endif
}

std::optional<std::string> OcrEngine::read(const cv::Mat& grey_in, int psm, const std::string& whitelist,
                                           double input_scale) {
  if (!available()) return std::nullopt;
  keep_ocr_on_the_calling_thread();
  cv::Mat grey = grey_in;
  if (input_scale > 0 && input_scale != 1.0 && !grey_in.empty()) {
    cv::resize(grey_in, grey, {}, input_scale, input_scale, cv::INTER_AREA);
  }
  if (grey.empty() || grey.depth() != CV_8U || grey.channels() == 2 || grey.channels() > 4) return std::string();
  const OcrEnginePool::Lease lease = pool_->borrow();
  tesseract::TessBaseAPI* api = lease.get();
  if (api == nullptr) return std::nullopt;
  api->SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
  api->SetVariable("tessedit_char_whitelist", whitelist.c_str());
  api->SetImage(grey.data, grey.cols, grey.rows, grey.channels(), static_cast<int>(grey.step));
  // The program assumes 70 dpi for images without a resolution; do the same.
  api->SetSourceResolution(70);
  std::unique_ptr<char[]> text(api->GetUTF8Text());
  api->Clear();
  return text ? std::string(text.get()) : std::string();
}

}  // namespace sarvik::vision

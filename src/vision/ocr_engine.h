// The Tesseract engine, linked as a library, and where its language data is found.
//
// `vision.tesseract_path` names where the engine's English language data is:
//   - `auto`: the first of $TESSDATA_PREFIX, the tessdata folder of a `tesseract` program on
//     the search path, and the usual install folders (Debian's /usr/share/tesseract-ocr/5/tessdata,
//     the Windows installer's C:\Program Files\Tesseract-OCR\tessdata, Homebrew's share folder,
//     ...) that holds eng.traineddata;
//   - a folder: used when it holds eng.traineddata, or when its `tessdata` sub-folder does;
//   - a file (the tesseract program of an installation): the `tessdata` folder beside it
//     (Windows layout) or ../share/tesseract-ocr/<version>/tessdata, ../share/tessdata (Unix).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tesseract {
class TessBaseAPI;
}

namespace sarvik::vision {

// The language-data folder for `path` ("auto" or a configured path), logged as found or
// missing; absent when nothing usable is there.
std::optional<std::string> find_tesseract(const std::string& path = "auto");

// Keeps Tesseract's OpenMP regions on the thread that reads (once per process; every read
// through OcrEngine does it). For code that drives the engine directly.
void keep_ocr_on_the_calling_thread();

// Engines initialised so far over a language-data folder in this process (for diagnostics and
// tests); 0 when none is in use.
size_t ocr_engines_made(const std::string& data_dir);

class OcrEnginePool;

// A reader of the language data in one folder. The initialised engines behind it are shared by
// every OcrEngine of the process over the same folder (one is lent for each read; a new one is
// made only when all are busy, at most one per processor), so bots in one process load the
// language data once rather than once each.
class OcrEngine {
 public:
  explicit OcrEngine(std::optional<std::string> data_dir);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // Initialises the engine on first use (once); false when it cannot be initialised.
  bool available();
  bool has_data() const { return data_dir_.has_value(); }

  // Text of one 8-bit image (grey, or colour as it is) read with a page-segmentation mode and a whitelist; absent
  // when the engine is not available.
  // `input_scale` resizes the image (area interpolation) just before the engine sees it.
  std::optional<std::string> read(const cv::Mat& grey, int psm, const std::string& whitelist,
                                  double input_scale = 1.0);

 private:
  std::optional<std::string> data_dir_;
  std::shared_ptr<OcrEnginePool> pool_;
  bool tried_ = false;
  bool ready_ = false;
};

}  // namespace sarvik::vision

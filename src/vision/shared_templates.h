// Template images read once per process and shared, read-only, by every Vision in it: the
// bots of one runner each have their own Vision over the same template files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include <opencv2/core.hpp>

namespace sarvik::vision {

// The 8-bit BGR image of a template file; null when it cannot be read as one. A file whose
// size or modification time changed since it was read is read again; the image handed out
// before stays valid for whoever holds it. Safe to call from any thread; nobody may write
// into the pixels.
std::shared_ptr<const cv::Mat> shared_template_image(const std::filesystem::path& file);

// The next call for a file under `folder` reads it again (a calibration saved a template
// within the file system's time resolution of the last write).
void forget_shared_templates(const std::filesystem::path& folder);

// Template files currently held in memory by somebody (for diagnostics and tests).
size_t shared_template_count();

}  // namespace sarvik::vision

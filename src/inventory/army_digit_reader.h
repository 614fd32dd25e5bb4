// The game-font digit reader offered to Vision's army counter ("X/Y"), which tries it before
// Tesseract: a bot's composition root hands `make_army_ratio_reader` to
// Vision::set_army_reader_factory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vision/vision.h"

namespace sarvik::inventory {

// A reader over templates/base_digits (or `template_dir`); it reports itself unavailable
// without the digit and slash templates, so the counter falls back to Tesseract.
std::unique_ptr<vision::ArmyRatioReader> make_army_ratio_reader(std::optional<std::string> template_dir = std::nullopt);

}  // namespace sarvik::inventory

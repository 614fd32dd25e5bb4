// The bot's vision on the realistic simulated game: every kind of number it reads and every
// template it matches, over many frames at five screen sizes, judged against the world's own
// state. Prints the tables of the vision note. Not a timing benchmark; run by hand:
//   build/bin/vision_realism_bench [--frames 70] [--village 6] [--templates 2]
//                                  [--sizes 1440x810,1600x900,...] [--scenario FILE] [--seed N]
//                                  [--brightness 0.7] [--band 0.5] [--only name,name]
// --brightness scales the scout frames; --band darkens a fifth of each loot number's digits.
// Targets: no wrong loot number, at least 97 % of loot read, no template falsely found.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>

#include "app/log.h"
#include "vision_realism/realism_eval.h"

namespace fs = std::filesystem;

namespace {

std::vector<cv::Size> parse_sizes(const std::string& text) {
  std::vector<cv::Size> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t x = item.find('x');
    if (x == std::string::npos) throw std::runtime_error("--sizes: expected WxH,WxH,... got " + text);
    out.emplace_back(std::stoi(item.substr(0, x)), std::stoi(item.substr(x + 1)));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  sarvik::realism::EvalOptions opt;
  opt.sizes = {{1440, 810}, {1600, 900}, {1648, 927}, {1760, 990}, {1840, 1035}};
  fs::path scenario = fs::path(SARVIK_SOURCE_DIR) / "tools/vdevice/examples/realistic_game.yaml";
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + ": value missing");
        return argv[++i];
      };
      if (a == "--frames") opt.loot_frames_per_size = std::stoi(next());
      else if (a == "--village") opt.village_worlds_per_size = std::stoi(next());
      else if (a == "--templates") opt.template_worlds_per_size = std::stoi(next());
      else if (a == "--sizes") opt.sizes = parse_sizes(next());
      else if (a == "--scenario") scenario = next();
      else if (a == "--seed") opt.seed = std::stoull(next());
      else if (a == "--brightness") opt.brightness = std::stod(next());
      else if (a == "--band") opt.band_depth = std::stod(next());
      else if (a == "--only") {
        std::stringstream names(next());
        for (std::string n; std::getline(names, n, ',');) opt.only_templates.push_back(n);
      }
      else throw std::runtime_error("unknown option " + a);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  cv::setNumThreads(2);
  sarvik::logging::set_level(sarvik::logging::Level::ERROR);
  std::ifstream file(scenario);
  std::stringstream text;
  text << file.rdbuf();
  opt.scenario_yaml = text.str();

  // The shipped calibration set, copied so that the bot's files land in a scratch folder.
  const fs::path dir = fs::temp_directory_path() / ("sarvik_vision_realism_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy(fs::path(SARVIK_SOURCE_DIR) / "templates", dir / "templates", fs::copy_options::recursive);
  fs::copy_file(fs::path(SARVIK_SOURCE_DIR) / "roi_config.yaml", dir / "roi_config.yaml");
  opt.calibration_dir = dir;
  int rc = 0;
  try {
    const sarvik::realism::EvalReport report = sarvik::realism::evaluate_vision(opt);
    std::cout << sarvik::realism::format_report(report);
  } catch (const std::exception& e) {
    std::cerr << "vision_realism_bench: " << e.what() << "\n";
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

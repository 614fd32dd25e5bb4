// How well the bot sees the simulated game when it looks like a real emulator's screen: every
// number the bot reads and every template it matches, judged against the world's own state.
// The bot's own reading paths are used (a bot that is never connected, the shipped calibration
// set, regions scaled to the frame size), so a figure here is what the bot would act on.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::realism {

struct ReadTally {
  int right = 0;
  int wrong = 0;
  int unread = 0;
  std::vector<std::string> wrong_examples;  // "expected -> read (size, frame)"
  int total() const { return right + wrong + unread; }
  void add(const ReadTally& o);
};

struct FindTally {
  int found = 0;        // shown and found at its place
  int missed = 0;       // shown, not found
  int false_found = 0;  // not shown (or elsewhere) and found
  std::vector<std::string> examples;
  void add(const FindTally& o);
};

struct EvalOptions {
  std::string scenario_yaml;               // the realistic world
  std::vector<cv::Size> sizes;             // screen sizes to render at
  int loot_frames_per_size = 70;           // scout frames (three loot reads each)
  int village_worlds_per_size = 6;         // fresh worlds: own resources, trophies, counters
  int template_worlds_per_size = 2;        // fresh worlds staged through every screen
  std::filesystem::path calibration_dir;   // holds templates/ and roi_config.yaml
  std::vector<std::string> only_templates; // judge only these (empty: every template of the set)
  uint64_t seed = 1;
  // Harm on top of the world's own look, for the scout frames (the loot numbers): the whole
  // frame's brightness, and a dark band over a fifth of each number's digits at a random place
  // (depth: the share of brightness the band takes; 0 = none).
  double brightness = 1.0;
  double band_depth = 0;
};

struct EvalReport {
  // kind -> size label -> tally ("gold", "elixir", "dark", "dark (0)", "own gold", ...).
  std::map<std::string, std::map<std::string, ReadTally>> reads;
  // template name -> tally over all sizes; and per size over all templates.
  std::map<std::string, FindTally> templates;
  std::map<std::string, FindTally> templates_by_size;
  // The bot's home decision per stage kind ("home", "behind a window"), over all sizes.
  std::map<std::string, ReadTally> home;
  // The kept score of `home_village` (best place, after the brightness and contrast check) per
  // staged screen: lowest, highest, sum and count.
  struct ScoreRange {
    double low = 1e9, high = -1e9, sum = 0;
    int n = 0;
    void add(double s);
  };
  std::map<std::string, ScoreRange> home_scores;
  double seconds = 0;
  int loot_reads = 0;
};

EvalReport evaluate_vision(const EvalOptions& options);

// Markdown tables of the report.
std::string format_report(const EvalReport& report);

}  // namespace sarvik::realism

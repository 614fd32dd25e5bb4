// sarvik-vision match --screen S.png --template NAME [--templates DIR] [--confidence C] [--roi x,y,w,h] [--all]
// sarvik-vision ocr --screen S.png --roi x,y,w,h --kind loot|white|army|text
// Prints one JSON object (a list for --all) and exits 0; bad arguments or files exit 2.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_codec/image_codec.h"
#include "vision/vision.h"

namespace {

namespace fs = std::filesystem;
using sarvik::vision::Region;
using sarvik::vision::Vision;

// Goes to standard output for --help and to standard error after a UsageError. The option names
// are spelled out again in run_match and run_ocr, so a new option has to be added in both places.
const char* const USAGE =
    "usage:\n"
    "  sarvik-vision match --screen S.png --template NAME [--templates DIR] [--confidence C] [--roi x,y,w,h] [--all]\n"
    "  sarvik-vision ocr --screen S.png --roi x,y,w,h --kind loot|white|army|text\n";

// Not derived from std::exception, so main catches it separately; that split decides whether the
// usage text follows the message.
struct UsageError {
  std::string message;
};

// Succeeds only if the number uses up the whole string: "0.8" parses, while "0.8x", " 0.8" and an
// empty string give nothing. from_chars ignores the locale, so the decimal sign stays a point.
std::optional<double> parse_double(const std::string& s) {
  double v = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "10,20,300,40" becomes x=10, y=20, w=300, h=40. A piece that is empty, has a space or overflows
// an int refuses the whole text; negative numbers are accepted.
std::optional<Region> parse_roi(const std::string& s) {
  std::vector<int> parts;
  size_t start = 0;
  // The <= matters for a trailing comma: in "1,2,3,4," start ends equal to the size, the last
  // piece is empty and the text is refused. With < the loop would stop at four good parts and
  // accept it.
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const std::string piece = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int v = 0;
    const auto [end, err] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (piece.empty() || err != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return Region{parts[0], parts[1], parts[2], parts[3]};
}

// --name value pairs and bare flags after the command word.
std::map<std::string, std::string> parse_options(int argc, char** argv, const std::vector<std::string>& with_value,
                                                 const std::vector<std::string>& flags) {
  std::map<std::string, std::string> out;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_inline = false;
    // Handles the "--roi=1,2,3,4" form. The split is at the first '=', so further ones stay in the
    // value.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline = true;
    }
    const bool takes_value = std::find(with_value.begin(), with_value.end(), arg) != with_value.end();
    const bool is_flag = std::find(flags.begin(), flags.end(), arg) != flags.end();
    if (!takes_value && !is_flag) throw UsageError{"unknown argument: " + arg};
    // Refusing a repeat means a later value cannot silently replace an earlier one.
    if (out.count(arg)) throw UsageError{"repeated option: " + arg};
    if (is_flag) {
      if (has_inline) throw UsageError{arg + " takes no value"};
      out[arg] = "1";
      continue;
    }
    if (!has_inline) {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      // Takes the next argument as it stands, even with a leading dash, so "--confidence -0.5"
      // works. The ++i keeps the loop from reading the value as an option.
      value = argv[++i];
    }
    out[arg] = value;
  }
  return out;
}

// An option given with an empty value, as in "--screen=", counts as present.
std::string required(const std::map<std::string, std::string>& opts, const std::string& name) {
  auto it = opts.find(name);
  if (it == opts.end()) throw UsageError{name + " is required"};
  return it->second;
}

// The error_code overload turns a failed lookup into false instead of an exception. A decoder that
// throws and one that returns an empty image end in the same message.
cv::Mat read_screen(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw UsageError{"screen file not found: " + path};
  cv::Mat image;
  try {
    image = sarvik::image_codec::read_file(path, sarvik::image_codec::ReadMode::unchanged);
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty()) throw UsageError{"screen file is not an image this tool can read (PNG or JPEG): " + path};
  return image;
}

int run_match(int argc, char** argv) {
  const auto opts = parse_options(argc, argv, {"--screen", "--template", "--templates", "--confidence", "--roi"}, {"--all"});
  const std::string screen_path = required(opts, "--screen");
  const std::string name = required(opts, "--template");
  const std::string dir = opts.count("--templates") ? opts.at("--templates") : "templates";
  std::optional<double> confidence;
  if (opts.count("--confidence")) {
    confidence = parse_double(opts.at("--confidence"));
    if (!confidence || *confidence < -1.0 || *confidence > 1.0) {
      throw UsageError{"--confidence must be a number between -1 and 1: " + opts.at("--confidence")};
    }
  }
  std::optional<Region> roi;
  if (opts.count("--roi")) {
    roi = parse_roi(opts.at("--roi"));
    if (!roi) throw UsageError{"--roi must be x,y,w,h (four whole numbers): " + opts.at("--roi")};
  }
  const bool all = opts.count("--all") > 0;
  if (all && roi) throw UsageError{"--all searches the whole screen; leave out --roi"};
  const cv::Mat screen = read_screen(screen_path);

  // The screen is read before this because its width goes into the constructor.
  Vision vision(dir, 0.8, sarvik::vision::DEFAULT_SCALE_STEPS, 150, 7, "auto", screen.cols);
  bool any = false;
  // The || stops loading after the first variant that succeeds. Checking here keeps a missing
  // template apart from one that is merely not on the screen.
  for (const auto& v : vision.variant_names(name)) any = any || vision.load_template(v).has_value();
  if (!any) throw UsageError{"template '" + name + "' not found in " + dir + " (no " + name + ".png or .jpg or variant)"};

  nlohmann::json out;
  if (all) {
    // Set before the loop so that no matches print as [] and not as null.
    out = nlohmann::json::array();
    for (const auto& m : vision.find_all(screen, name, confidence)) out.push_back({{"x", m.x}, {"y", m.y}, {"score", m.score}});
  } else if (auto m = vision.template_match(screen, name, confidence, cv::TM_CCOEFF_NORMED, roi)) {
    out = {{"found", true}, {"x", m->x}, {"y", m->y}, {"score", m->score}};
  } else {
    // No match is still a normal answer with exit code 0; the best score shows how far off it was.
    out = {{"found", false}, {"best_score", vision.best_match_score(screen, name, roi)}};
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int run_ocr(int argc, char** argv) {
  const auto opts = parse_options(argc, argv, {"--screen", "--roi", "--kind"}, {});
  const std::string screen_path = required(opts, "--screen");
  const auto roi = parse_roi(required(opts, "--roi"));
  if (!roi) throw UsageError{"--roi must be x,y,w,h (four whole numbers): " + opts.at("--roi")};
  const std::string kind = required(opts, "--kind");
  if (kind != "loot" && kind != "white" && kind != "army" && kind != "text") {
    throw UsageError{"--kind must be loot, white, army or text: " + kind};
  }
  const cv::Mat screen = read_screen(screen_path);
  Vision vision("templates");
  // Stays null when nothing is read, so the output is {"value":null}, also with exit code 0.
  nlohmann::json value = nullptr;
  if (kind == "loot") {
    if (auto v = vision.ocr_number(screen, *roi)) value = *v;
  } else if (kind == "white") {
    if (auto v = vision.ocr_number_white(screen, *roi)) value = *v;
  } else if (kind == "army") {
    // Two numbers in braces make a JSON array: 180 of 200 prints as {"value":[180,200]}.
    if (auto v = vision.ocr_army_count(screen, *roi)) value = {v->current, v->capacity};
  } else {
    // ocr_raw_text takes an image and no region, so the crop is made here.
    const cv::Mat crop = Vision::crop_roi(screen, *roi);
    if (!crop.empty()) {
      if (auto v = vision.ocr_raw_text(crop)) value = *v;
    }
  }
  std::cout << nlohmann::json{{"value", value}}.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw UsageError{"a command is required"};
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (command == "match") return run_match(argc, argv);
    if (command == "ocr") return run_ocr(argc, argv);
    throw UsageError{"unknown command: " + command};
  } catch (const UsageError& e) {
    std::cerr << "sarvik-vision: error: " << e.message << "\n" << USAGE;
    return 2;
  } catch (const std::exception& e) {
    // Exceptions from the libraries, OpenCV's included, land here and give the same exit code
    // without the usage text.
    std::cerr << "sarvik-vision: error: " << e.what() << "\n";
    return 2;
  }
}

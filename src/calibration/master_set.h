// The master templates the automatic calibration starts from: one PNG per element in the
// master folder and `master_meta.yaml` with the reference resolution and the regions in
// master pixels. Reading and checking them; what is wrong is reported, never thrown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/value.h"
#include "vision/region.h"

namespace sarvik::calibration {

inline constexpr const char* MASTER_DIR = "master_templates";
inline constexpr const char* MASTER_META_FILE = "master_meta.yaml";

struct MasterMeta {
  bool file_found = false;
  int width = 1920;
  int height = 1080;
  std::map<std::string, vision::Region> roi;  // usable regions, inside the master screen
  std::vector<std::string> warnings;          // one line per problem, Uzbek
};

// Sorted base names of the folder's .png files (names that are not plain file names are left
// out); empty when the folder is missing or unreadable.
std::vector<std::string> list_master_names(const std::string& master_dir);

// Region names the bot reads without a master image of their own.
bool known_region_name(const std::string& name);

// Checks a parsed metadata tree: the resolution (positive whole numbers, else 1920 x 1080),
// and every region (a mapping of four numbers with positive size; one partly outside the master
// screen is clipped to it, one wholly outside is dropped; a name that is neither a master nor a
// known region is ignored).
MasterMeta check_master_meta(const Value& meta, const std::vector<std::string>& masters);

// Reads `<dir>/master_meta.yaml`; a missing file gives the defaults with the warning
// "master_meta.yaml topilmadi: <path>", an unreadable one the defaults with its error.
MasterMeta load_master_meta(const std::string& master_dir, const std::vector<std::string>& masters);

}  // namespace sarvik::calibration

// Optional composition files (docs/ARMY_COMPS.md, data/army_comps.yaml) that add or replace presets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "army/army_comps.h"

namespace sarvik::army {

// Bodies of the fenced ```yaml / ```yml blocks of a Markdown text, in order.
std::vector<std::string> extract_yaml_blocks(std::string_view text);

// Presets of one document (fenced blocks, or the whole text as YAML when it has none), by
// normalised key; blocks that fail to parse or are not maps are skipped, later blocks win.
CompTable parse_comps_document(std::string_view text);

// The built-in table (or `base`) with the presets of every readable source laid over it.
// Never throws; a preset that overflows its camp never replaces an existing one.
CompTable load_comps(const std::vector<std::string>& sources = DEFAULT_COMP_SOURCES, const CompTable* base = nullptr);

}  // namespace sarvik::army

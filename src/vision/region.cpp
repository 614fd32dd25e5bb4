/*
 * Formats a Region's four integers as one parenthesised, comma-separated string.
 */
#include "vision/region.h"

#include "app/text_format.h"

namespace sarvik::vision {

std::string to_string(const Region& r) { return sarvik::format("(%d, %d, %d, %d)", r.x, r.y, r.w, r.h); }

}  // namespace sarvik::vision

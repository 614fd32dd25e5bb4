/*
 * Loads the element database, logs the outcome and shares the result as read-only. The returned
 * pointer is set even after a failure, so callers recognise missing data by an empty database and
 * not by a null pointer.
 */
#include "village/elements_startup.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/bot_log.h"
#include "app/file_util.h"

namespace sarvik::village {

std::shared_ptr<const ElementsDB> load_bot_elements(const std::optional<std::string>& path) {
  const std::string file = path ? *path : default_elements_path();
  try {
    auto db = std::make_shared<const ElementsDB>(load_elements(file));
    if (*db) {
      std::string categories;
      for (const std::string& c : db->categories()) categories += (categories.empty() ? "" : ", ") + c;
      bot_log.debug("Elementlar-bazasi yuklandi: %d element, kategoriya: %s", int(db->size()), categories);
      return db;
    }
    // An empty database does not tell its cause, so the file is read again to choose the message:
    // no readable text is reported as not found, valid JSON as having no elements.
    std::error_code ec;
    const auto text = std::filesystem::is_regular_file(file, ec) ? read_file(file) : std::nullopt;
    // A file the loader could not read as JSON has had its warning already.
    if (text && !nlohmann::json::accept(*text)) return db;
    bot_log.warning(
        "Elementlar-bazasi bo'sh (%s: %s) — narx/vaqt/ishlab chiqarish ma'lumotisiz: kategoriyalar kirish tartibida, "
        "devor maslahati va kollektor-baholash ishlamaydi",
        file, text ? "element yo'q" : "fayl topilmadi");
    return db;
  } catch (const std::exception& e) {
    bot_log.debug("Elementlar-bazasi yuklanmadi: %s", e.what());
    bot_log.warning("Elementlar-bazasi bo'sh (%s) — narx/vaqt ma'lumotisiz ishlanadi", file);
    // A new empty database, since the one from the try block is out of scope here.
    return std::make_shared<const ElementsDB>();
  }
}

}  // namespace sarvik::village

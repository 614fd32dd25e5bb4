// Opens a folder in the system's file browser, not waited for (the browser stays open).
#pragma once

#include <string>

namespace sarvik::gui {

// Throws std::runtime_error when the file browser cannot be started.
void open_folder_in_file_browser(const std::string& folder);

}  // namespace sarvik::gui

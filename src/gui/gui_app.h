// The desktop program's entry: log file first, one window per machine, the bridge, the window
// (or, for a machine without a desktop, the page served to a browser), and a clean shutdown.
#pragma once

#include <functional>
#include <string>

namespace sarvik::gui {

struct GuiOptions {
  bool browser = false;           // serve the page over HTTP instead of opening the window
  int http_port = 0;              // browser form: 0 = a free port
  std::string base_dir = ".";     // config.yaml, roi_config.yaml, templates/
  std::string webui_dir;          // empty: webui in the program data folder
  bool console_log = true;        // log lines on the console too
  std::function<void()> runtime_guard;  // checks the shipped data files (start-up diagnostics)
  // Waits up to the given seconds for the user's stop (Ctrl+C, SIGTERM); true when it came.
  // The browser form serves until then; the window closes as if the user closed it.
  std::function<bool(double timeout_s)> wait_stop_signal;
  double shutdown_budget_s = 20;  // how long the clean-up waits for the bot and workers
};

// The folder of the page files installed with the program.
std::string default_webui_dir();

// Runs the GUI until its window closes (or, in the browser form, until stopped) and returns
// the process exit code: 0 after a normal end, also for a second copy that raised the first;
// 1 when the page files are missing or no window can be opened.
int run_gui(const GuiOptions& options);

}  // namespace sarvik::gui

/*
 * Runs a child process to its end and passes its output on line by line, with one splitter per
 * stream so that partial lines of the two never mix, and hands over unterminated rests after the
 * exit.
 */
#include "gui/child_run.h"

#include "gui/child_output.h"

namespace sarvik::gui {

int run_child_lines(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::function<void(const std::string& line)>& line, const device::Interruptor* stop) {
  LineSplitter out, err;
  device::ProcessOptions options;
  options.argv = argv;
  options.cwd = cwd;
  options.interruptor = stop;
  options.on_output = [&](int stream, std::string_view bytes) {
    for (const auto& l : (stream == 2 ? err : out).feed(bytes)) line(l);
  };
  const device::ProcessResult r = device::run_process(options);
  for (LineSplitter* s : {&out, &err})
    if (auto rest = s->finish()) line(*rest);
  return r.exit_code;
}

}  // namespace sarvik::gui

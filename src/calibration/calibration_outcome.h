// The manual calibration's outcome as an exit code, for a front end that runs
// `sarvik calibrate --status-code` as a child process (the GUI) and reads the code back.
#pragma once

#include <string>

namespace sarvik::calibration {

inline constexpr int CALIBRATION_EXIT_COMPLETED = 0;
inline constexpr int CALIBRATION_EXIT_FAILED = 1;  // device lost, files not written, anything else
inline constexpr int CALIBRATION_EXIT_CANCELLED = 3;
inline constexpr int CALIBRATION_EXIT_NO_CONNECT = 4;
inline constexpr int CALIBRATION_EXIT_NO_WINDOW = 5;

// "completed", "cancelled", "no_connect", "no_window"; any other status is FAILED.
int calibration_exit_code(const std::string& status);
// The reverse; an unknown code gives "failed".
std::string calibration_status_of_exit_code(int code);

}  // namespace sarvik::calibration

/*
 * Two fixed tables that mirror each other, so each of the four named statuses survives the trip to
 * a code and back, while an unlisted status such as "abc" becomes 1 and comes back as "failed".
 */
#include "calibration/calibration_outcome.h"

namespace sarvik::calibration {

int calibration_exit_code(const std::string& status) {
  if (status == "completed") return CALIBRATION_EXIT_COMPLETED;
  if (status == "cancelled") return CALIBRATION_EXIT_CANCELLED;
  if (status == "no_connect") return CALIBRATION_EXIT_NO_CONNECT;
  if (status == "no_window") return CALIBRATION_EXIT_NO_WINDOW;
  return CALIBRATION_EXIT_FAILED;
}

std::string calibration_status_of_exit_code(int code) {
  switch (code) {
    case CALIBRATION_EXIT_COMPLETED: return "completed";
    case CALIBRATION_EXIT_CANCELLED: return "cancelled";
    case CALIBRATION_EXIT_NO_CONNECT: return "no_connect";
    case CALIBRATION_EXIT_NO_WINDOW: return "no_window";
    default: return "failed";
  }
}

}  // namespace sarvik::calibration

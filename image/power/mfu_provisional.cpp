// provisional: the Ethernet controller's suspend and resume hooks. The suspend sequence calls
// them at their places; until the controller's driver is in the image they do nothing, and
// the driver's own definitions replace these.
#include "power/suspend.h"

extern "C" {
__attribute__((weak)) void MFU_PreSuspend() {}
__attribute__((weak)) void MFU_PostResume() {}
}

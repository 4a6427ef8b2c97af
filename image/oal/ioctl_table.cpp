// The board's IOCTL table, walked by the common OAL library's dispatcher; the first row
// whose code matches wins, and the all-zero row ends the table.
// provisional: only the rows whose handlers this image has so far are present.
#include "oal/cache.h"
#include "oal/reginit.h"
#include "oal_ioctl.h"

extern "C" {
constinit const IOCTL_TABLE_ENTRY g_oalIoCtlTable[] = {
    {IOCTL_HAL_INITREGISTRY, 0, OALIoCtlHalInitRegistryVovudaro},
    {0x01013ED0, 0, OALIoCtlGetCpuId},
    {0, 0, nullptr},
};
}

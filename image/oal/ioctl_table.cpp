// The board's IOCTL table, walked by the common OAL library's dispatcher from the top: the
// first row whose code matches wins, and the all-zero row ends the table. Every row has
// flags 0, so once IOCTL_HAL_POSTINIT has been served each handler runs inside the
// dispatcher's critical section.
//
// The wake-source code 0x010100A8 appears twice: the first row (the wake source) always
// wins, the KITL row further down is never reached. Rows of subsystems that are not in the
// image yet are marked where they belong, so that they go in at their place.
#include "flash/regpersist.h"
#include "oal/cache.h"
#include "oal/cfgpage.h"
#include "oal/intr.h"
#include "oal/ioctl.h"
#include "oal/perfmext.h"
#include "oal/reginit.h"
#include "oal/xscdbg.h"
#include "oal_ioctl.h"
#include "power/ipm_ioctl.h"
#include "power/suspend.h"
#include "time/rtc.h"

extern "C" {
constinit const IOCTL_TABLE_ENTRY g_oalIoCtlTable[] = {
    {IOCTL_HAL_TRANSLATE_IRQ, 0, OALIoCtlHalTranslateIrq},
    {IOCTL_HAL_REQUEST_SYSINTR, 0, OALIoCtlHalRequestSysIntr},
    {IOCTL_HAL_RELEASE_SYSINTR, 0, OALIoCtlHalReleaseSysIntr},
    {IOCTL_HAL_REQUEST_IRQ, 0, OALIoCtlHalRequestIrq},
    {IOCTL_HAL_GET_HIVE_CLEAN_FLAG, 0, OALIoCtlHalGetHiveCleanFlag},
    {IOCTL_HAL_INIT_RTC, 0, OALIoCtlHalInitRTC},
    {IOCTL_HAL_REBOOT, 0, OALIoCtlHalReboot},
    {IOCTL_HAL_WATCHDOG, 0, OEMIoCtlHalWatchdog},
    {IOCTL_HAL_POSTINIT, 0, OALIoCtlHalPostInit},
    {IOCTL_HAL_DDK_CALL, 0, OALIoCtlHalDdkCall},
    {IOCTL_HAL_DISABLE_WAKE, 0, OALIoCtlHalBoardDisableWake},
    {IOCTL_HAL_ENABLE_WAKE, 0, OALIoCtlHalBoardEnableWake},
    {IOCTL_HAL_GET_WAKE_SOURCE, 0, OALIoCtlHalGetWakeSource},
    {IOCTL_HAL_PRESUSPEND, 0, OALIoCtlHalPreSuspend},
    {IOCTL_HAL_GET_CACHE_INFO, 0, OALIoCtlHalGetCacheInfo},
    {IOCTL_HAL_GET_RNDIS_MACADDR, 0, OALIoCtlHalGetRNdisMacAddr},
    {IOCTL_HAL_GET_DEVICE_INFO, 0, OALIoCtlHalGetDeviceInfo},
    {IOCTL_HAL_GET_DEVICEID, 0, OALIoCtlHalGetDeviceId},
    {IOCTL_HAL_GET_UUID, 0, OALIoCtlHalGetUUID},
    {IOCTL_PROCESSOR_INFORMATION, 0, OALIoCtlProcessorInfo},
    {IOCTL_HAL_PROFILE, 0, OALIoCtlHalProfile},
    {IOCTL_HAL_UPDATE_MODE, 0, OALIoCtlHalUpdateMode},
    {IOCTL_HAL_INITREGISTRY, 0, OALIoCtlHalInitRegistryVovudaro},
    {IOCTL_HAL_GET_HWENTROPY, 0, OALIoCtlHalGetHWEntropy},
    {IOCTL_HAL_GET_RANDOM_SEED, 0, OALIoCtlHalGetRandomSeed},
    {IOCTL_HAL_GETREGSECUREKEYS, 0, OALIoCtlHalGetRegSecureKeys},
    {IOCTL_HAL_QUERY_FORMAT_PARTITION, 0, OALIoCtlHalQueryFormatPartition},
    {OAL_KITL_FORWARD_CODES[0], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[1], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[2], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[3], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[4], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[5], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[6], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[7], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[8], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[9], 0, OALIoCtlKitlForward},
    {OAL_KITL_FORWARD_CODES[10], 0, OALIoCtlKitlForward},  // never reached: the wake source wins
    {OAL_KITL_FORWARD_CODES[11], 0, OALIoCtlKitlForward},
    {IOCTL_HAL_GET_BSP_ARGS, 0, OALIoCtlHalGetBspArgs},
    {IOCTL_HAL_GET_PHYSICAL_ADDRESS, 0, OALIoCtlGetPhysicalAdress},
    {IOCTL_HAL_SET_PHYSICAL_ADDRESS, 0, OALIoCtlSetPhysicalAdress},
    {IOCTL_HAL_REFUSED, 0, OALIoCtlRefuse},
    {IOCTL_HAL_GET_CPUID, 0, OALIoCtlGetCpuId},
    {IOCTL_HAL_ACCEPTED, 0, OALIoCtlAccept},
    {IOCTL_IPM_COMMAND, 0, OALIOCtlIPM},
    {IOCTL_HAL_UPDATE_GPIO_INTR_CFG, 0, OALIOCtlUpdateGpioIntrCfg},
    {IOCTL_PROF_SYSTEM, 0, OALIoCtlSystemProf},
    {IOCTL_PERFMEXT_BEGINSESSION, 0, OALIOCtl_PERFMEXT},
    {IOCTL_PERFMEXT_ENDSESSION, 0, OALIOCtl_PERFMEXT},
    {IOCTL_HAL_REGFLUSH, 0, OALIoCtlHalRegFlush},
    {IOCTL_HAL_REGERASE, 0, OALIoCtlHalRegErase},
    {IOCTL_XSCDBG_COPROC_READ, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_COPROC_WRITE, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_GET_REGISTER_IDS, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_GET_REGISTER, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_SET_REGISTER, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_CONTROL, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_READ_TRACE, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_WATCH_THREAD, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_READ_MEMORY, 0, OALIoCtlXscDbg},
    {IOCTL_XSCDBG_GET_DESCRIPTOR, 0, OALIoCtlXscDbg},
    // Shadowed by the performance monitor's row for the same code once that row is in the
    // table above.
    {IOCTL_PERFMEXT_BEGINSESSION, 0, OALIoCtlXscDbg},
    {0, 0, nullptr},
};
}

// The MISC vocabulary: board GPIO pins, I2C device and PHY registers, the core voltage, the
// suspend sequence and the RAM size. Linked by the stand-alone monitor's initialisation
// only (between NAND and DISP); the kernel's engine does not link it.
#include "monitor/forth_table.h"

extern "C" {
void ForthInitGpioWord(ForthContext* ctx, ForthEntry* entry);
void ForthSetGpioWord(ForthContext* ctx, ForthEntry* entry);
void ForthGetGpioWord(ForthContext* ctx, ForthEntry* entry);
void ForthStoreI2cWord(ForthContext* ctx, ForthEntry* entry);
void ForthFetchI2cWord(ForthContext* ctx, ForthEntry* entry);
void ForthStoreMfuWord(ForthContext* ctx, ForthEntry* entry);
void ForthFetchMfuWord(ForthContext* ctx, ForthEntry* entry);
void ForthVccCoreWord(ForthContext* ctx, ForthEntry* entry);
void ForthSuspendWord(ForthContext* ctx, ForthEntry* entry);
}

namespace {
constexpr ForthName kInitGpio{"initgpio"};
constexpr ForthName kSetGpio{"setgpio"};
constexpr ForthName kGetGpio{"getgpio"};
constexpr ForthName kRamSize{"ramsize"};
constexpr ForthName kStoreI2c{"!i2c"};
constexpr ForthName kFetchI2c{"@i2c"};
constexpr ForthName kStoreMfu{"!mfu"};
constexpr ForthName kFetchMfu{"@mfu"};
constexpr ForthName kVccCore{"!vcccore"};
constexpr ForthName kSuspend{"suspend"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthMiscTable[] = {
    ForthCode(kInitGpio, ForthInitGpioWord),
    ForthCode(kSetGpio, ForthSetGpioWord),
    ForthCode(kGetGpio, ForthGetGpioWord),
    ForthCode(kRamSize, ramsize),
    ForthCode(kStoreI2c, ForthStoreI2cWord),
    ForthCode(kFetchI2c, ForthFetchI2cWord),
    ForthCode(kStoreMfu, ForthStoreMfuWord),
    ForthCode(kFetchMfu, ForthFetchMfuWord),
    ForthCode(kVccCore, ForthVccCoreWord),
    ForthCode(kSuspend, ForthSuspendWord),
    ForthEnd(),
};
static_assert(sizeof(g_ForthMiscTable) / sizeof(ForthEntry) == 11);
}  // extern "C"

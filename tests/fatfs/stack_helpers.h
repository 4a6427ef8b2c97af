// Helpers of the tests of the flash stack on the simulated board: the registry IOCTLs as a
// driver sends them, and the volume checked by dosfstools.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/image_test.h"
#include "oal_ioctl.h"
#include "sim/chips/nand_chip.h"

namespace stacktest {

inline BOOL ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    return kern::kernelIoControl(code, const_cast<void*>(in), inSize, out, outSize, nullptr);
}
inline DWORD regflush(DWORD cmd) {
    DWORD out = 0;
    EXPECT_TRUE(ioctl(IOCTL_HAL_REGFLUSH, &cmd, 4, &out, 4));
    return out;
}

// A fresh machine, kernel and kernel configuration, its NAND flash a 2CDC chip holding
// `contents`, booted cold.
inline sim::BootResult coldBootCarrying(const sim::NandChip::Contents& contents) {
    sim::destroyMachine();
    kern::config() = kern::Config{};
    kern::reset();
    sim::BoardConfig cfg;
    cfg.nandChip = "";
    sim::createMachine(cfg).addPart<sim::NandChip>(*sim::findNandType("2CDC")).setContents(contents);
    return sim::coldBoot();
}

inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What fsck.fat -n said in `out`, but the lines that report a clean volume and the one about
// the blank label that the board's format keeps.
inline std::string fsckComplaints(const std::string& out) {
    std::ifstream f(out);
    std::string line, complaints;
    while (std::getline(f, line)) {
        if (line.rfind("fsck.fat ", 0) == 0 || line.empty() || line == "Leaving filesystem unchanged." ||
            line.find(" files, ") != std::string::npos || line == "Label '' stored in boot sector is not valid." ||
            line == "  Auto-removing label from boot sector.")
            continue;
        complaints += line + "\n";
    }
    return complaints;
}

// fsck.fat -n: no complaint.
inline void expectFsckAccepts(const std::string& image) {
    const std::string out = image + ".fsck";
    const int rc = std::system(("fsck.fat -n " + image + " >" + out + " 2>&1").c_str());
    EXPECT_TRUE(WEXITSTATUS(rc) == 0 || WEXITSTATUS(rc) == 1) << rc;
    EXPECT_EQ(fsckComplaints(out), "") << image;
}

}  // namespace stacktest

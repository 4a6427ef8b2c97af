// Running the runner as a person does, for the runner's tests: its exit status and output.
// A run that names no --board gets a folder of its own, so runs never share a board (the
// runner's default folder lives under the build folder and would carry state between tests).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace rtest {

struct RunResult {
    int status;
    std::string out;
};

// A temporary folder that goes with its owner.
class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/qrb-test-XXXXXX";
        if (mkdtemp(t)) path_ = t;
    }
    ~TempDir() {
        if (!path_.empty()) (void)!std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline RunResult runRaw(const std::string& args) {
    const std::string cmd = std::string(QRB_RUNNER) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out};
}

inline RunResult runner(const std::string& args) {
    if (args.find("--board") != std::string::npos) return runRaw(args);
    TempDir board;
    return runRaw("--board " + board.path() + "/board " + args);
}

inline std::string lastLine(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace rtest

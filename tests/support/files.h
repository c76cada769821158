// Small helpers for tests that run programs and compare files.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes bytes as the whole content of the file at p.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// s quoted for the POSIX shell.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What a program run gave: its exit code, standard output and standard error.
struct RunResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs program with args in folder `in` (where its relative paths start), `input` on its standard
// input; what it writes goes through files in that folder (stdin, stdout, stderr).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& in, const std::string& input = "") {
    std::ofstream(in / "stdin", std::ios::binary) << input;
    std::string cmd = "cd " + quote(in.string()) + " && " + quote(program);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " <stdin >stdout 2>stderr";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(in / "stdout"), readFile(in / "stderr")};
}

}  // namespace testsupport

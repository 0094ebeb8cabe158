// SPDX-License-Identifier: GPL-3.0-or-later
#include "KestroProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child gets this process's environment.
extern char **environ;

namespace bench {
namespace {

// Joins the two fields into seconds, for example 1 s and 250000 µs give 1.25.
double Seconds(const timeval &time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

void Fail(const std::string &what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// Reads the whole file as bytes; a file that can't be opened gives an empty vector.
std::vector<std::uint8_t> FileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Sample WaitFor(pid_t child, double start, const std::string &what) {
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    // Retried on EINTR, so a signal doesn't end the wait before the child does.
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    // Measured after reaping, from a start taken before the spawn, so start-up and exit are
    // included.
    const double wall = WallSeconds() - start;
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail(what + " did not succeed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    }
    // Processor time is user plus system time, as wait4 reports it for this child.
    return {wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

Sample RunKestro(const char *program, const std::vector<std::string> &arguments) {
    std::vector<char *> argv{const_cast<char *>(program)};
    // Used only in failure messages; it starts with "kestro" whatever `program` is.
    std::string commandLine = "kestro";
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
        commandLine += " " + argument;
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is thrown away; standard error still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = WallSeconds();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail(commandLine + " could not be started");
    return WaitFor(child, start, commandLine);
}

}  // namespace bench

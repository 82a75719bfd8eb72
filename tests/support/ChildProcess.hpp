#pragma once

// Helper programs that tests start (sound servers, X servers, players):
// finding them, running them to completion, and keeping them alive for a
// test without outliving the test process.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vd::test {

// The full path of PROGRAM found on PATH; empty when it is not installed.
std::string findProgram(const std::string& name);

// Runs COMMAND through the shell and returns its standard output; throws
// when it cannot start or exits with a failure.
std::string runCommand(const std::string& command);

// Starts ARGS[0] (a full path) with ARGS and ENVIRONMENT, standard input
// from INPUT and both outputs appended to LOG; the child is killed when
// this process dies. Descriptors without close-on-exec are inherited.
pid_t spawnChild(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& input,
                 const std::string& log);

// This process's environment without the variables named in DROP.
std::vector<std::string> environmentWithout(const std::vector<std::string>& drop);

// What has become of child PID, for a test that waited on it in vain: how
// it ended (reaping it), or, while it runs, each thread's name, state,
// processor time and what it waits in, with their stacks where gdb is
// installed.
std::string describeChild(pid_t pid);

// Ends the child (SIGTERM, SIGKILL after 3 s) and reaps it. Ignores 0 and -1.
void stopChild(pid_t pid);

// Runs WORK in a forked child and kills it (SIGKILL) once WRITTEN holds, or
// after 60 s: a write cut short as a crash or a kill cuts it. Returns
// whether the child was killed, not ended on its own first.
bool killedPartway(const std::function<void()>& work, const std::function<bool()>& written);

}  // namespace vd::test

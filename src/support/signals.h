// The stop signals (SIGTERM, SIGINT, SIGHUP) for the whole process: a handler records the
// first one, and while the evaluation command runs passes each on to it. Process-wide state,
// read from any thread; the handler is async-signal-safe.
#pragma once

#include <sys/types.h>

#include <string>

namespace tallyvane::signals {

// Installs the stop handlers and ignores SIGPIPE and SIGXFSZ, so a closed pipe or a file
// size limit is a failed write and no silent death. A stop signal that was ignored when the tool
// started stays ignored (nohup).
void Install();

// The first stop signal received since Install, or 0.
int Received();

// Passes stop signals on to process `pid` from now on, to process group -`pid` when negative
// (as kill(2) reads it); 0 ends that.
void ForwardTo(pid_t pid);

// Holds back (or lets through again) the stop signals in the calling thread, so a child can
// be started and registered for forwarding without a signal slipping in between.
void Block();
void Unblock();

// The fixed description of signal `sig` ("hangup" for 1 ... "bad system call" for 31),
// "signal N" for numbers outside that table.
std::string Description(int sig);

}  // namespace tallyvane::signals

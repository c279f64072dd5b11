#pragma once

// The process-lifetime guard that stands in for a kill-on-close job object: a watchdog
// process holds the read end of a pipe whose write end only this process has. When this
// process goes away, however it ends, the watchdog reads end-of-file and kills what the job
// holds, then exits.
//
// A child started into the job cannot leave it. Where this system lets us make cgroups, each
// such child and everything it starts live in a cgroup of their own under one folder of this
// process, and the watchdog kills that folder. Elsewhere the child itself registers with the
// watchdog before it runs any code of its own and adopts the orphans of its tree (a child
// subreaper), so a process that leaves its session or daemonises stays below it; it then
// outlives this process until the watchdog has collected the whole tree. Orphans outlive a
// subreaper that exits (they go to init), so such a child also carries a mark in its
// environment, which its tree inherits: what is left with the mark when the child is reaped is
// killed then, and the watchdog kills every process with this process's marks.
//
// Either way, once a child started into the job has been reaped, what is left of its tree ends.
#include <string>
#include <system_error>

namespace brindlecrest::platform::posix {

enum class JobMode { Cgroup, Subreaper };

// What a child started into the job needs, set up before the fork.
struct JobSlot {
  int watchdog_fd = -1;      // the watchdog's pipe; -1 when the watchdog could not start
  int cgroup_fd = -1;        // the child's own cgroup folder, to start the child in; -1 without
  int cgroup_procs_fd = -1;  // the same cgroup's member list, for a child that joins it itself
  std::string cgroup;        // that cgroup's folder
  std::string mark;          // without a cgroup: "NAME=VALUE" to add to the child's environment
};

// Starts the watchdog on first use and makes the child's cgroup where the system allows.
JobSlot job_prepare();
// In the parent after the fork: records the child (`pid` -1 when the fork failed) and closes
// the slot's descriptors.
void job_started(int pid, JobSlot& slot);
// In the child after the fork, async-signal-safe: joins the cgroup (unless it was started in it)
// and registers with the watchdog. Without a cgroup the child also becomes the subreaper of its
// tree.
struct JobEntry {
  bool in_cgroup = false;
  bool registered = false;
};
JobEntry job_enter(const JobSlot& slot, bool started_in_cgroup);

// Registers the process group led by `pid` (or `pid` alone) after the fact. The watchdog is
// started on first use; a failed start is remembered and returned by every later call.
std::error_code job_register(int pid);
// Whether `pid` was started into the job, and the cgroup folder that holds its tree (empty
// without one).
bool job_holds(int pid);
std::string job_cgroup(int pid);
// The mark the tree of `pid` carries in its environment; empty when a cgroup holds it.
std::string job_mark(int pid);
// Forgets `pid` once it has been reaped, so its number is never signalled after reuse, and kills
// what is left of its tree (its cgroup, or the processes that carry its mark); the cgroup is
// removed once nothing is left in it.
void job_forget(int pid);

// Kills every process in the cgroup folder and its descendants. False when the folder has no
// kill switch (or is gone).
bool cgroup_kill(const std::string& folder);

// The error of the watchdog's start, empty when it runs (or has not been asked for yet).
std::error_code job_start_error();
// How the job holds its children; decided at first use. Tests can ask for the subreaper form
// before that.
JobMode job_mode();
void job_avoid_cgroups();

}  // namespace brindlecrest::platform::posix

// ProcessorCount: how many processors this process may run on.
#pragma once

// The processors in the process's affinity mask (taskset, cgroups' cpusets),
// not all those of the machine; at least 1.
int ProcessorCount();

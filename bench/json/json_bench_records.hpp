#pragma once

#include <string>

// Name of the record-level benchmark run (read and write of a workflow-sized record set).
inline std::string record_bench_name() { return "records_read_write/workflow"; }

#pragma once

// Named texts of the kit: sink names (also the keys of per-sink metadata in an
// event) and event keys; and the two ready aggregate functions.

#include "Sample.h"

#include <string>

namespace Telemetry {

inline const std::string ZubSinkName = "ZUBSink";
inline const std::string OrvAnalyticsSinkName = "OrvAnalyticsSink";
inline const std::string ForceUploadZubSinkName = "ForceUploadZUBSink";
inline const std::string FrequencyControlSinkName = "FrequencyControlSink";

inline const std::string VersionChangeTypeKey = "version_change_type";
inline const std::string VersionSwitchModeKey = "version_switch_mode";
inline const std::string VersionSwitchStateKey = "version_switch_state";

namespace Sample {

inline const AggregateFunction AverageAggregate{&average};
inline const AggregateFunction MaximumAggregate{&maximum};

} // namespace Sample

} // namespace Telemetry

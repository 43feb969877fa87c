#pragma once

// The telemetry kit's header: everything a caller needs to build and send events.

#include "Context.h"
#include "Logger.h"
#include "PropertyBag.h"
#include "Sample.h"
#include "Sink.h"
#include "TelemetryConstants.h"
#include "TelemetryTypes.h"
#include "Tracer.h"

#pragma once

// The telemetry kit's header: everything a caller needs to build and send events.

#include "AnalyticsInterface.h"
#include "AnalyticsLoader.h"
#include "CompositeSink.h"
#include "Context.h"
#include "LocalFileSink.h"
#include "LoggedSink.h"
#include "Logger.h"
#include "OrvAnalytics.h"
#include "OrvAnalyticsSink.h"
#include "PropertyBag.h"
#include "PropertyJson.h"
#include "Sample.h"
#include "Sink.h"
#include "SinkFactories.h"
#include "TelemetryConstants.h"
#include "TelemetryTypes.h"
#include "Tracer.h"
#include "ZubConfiguration.h"
#include "ZubSink.h"

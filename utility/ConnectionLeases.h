// One connection-lease file of the self-service plug-in, as the Nimbrel
// application helper counts it: expired or not.
#pragma once

#include <string>

namespace OrvantaUtility {

// The file at path (a narrow path) opens for reading and writing, shared with
// its writer, and the time after its "validTo" label ("YYYY-MM-DDTHH:MM:SS",
// UTC) lies before the current UTC time, compared as text. A file that does
// not open, holds no such label or cannot be read whole has not expired.
bool ConnectionLeaseHasExpired(const std::string& path);

} // namespace OrvantaUtility

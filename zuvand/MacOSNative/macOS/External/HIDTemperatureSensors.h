/* The temperature sensors of the HID event system, which Apple silicon reports its processor
 * clusters' temperatures through: every sensor's product name with its reading, for the
 * module's temperature sensor and for a host that lists them itself. Plain C, so a C host
 * includes it as it is and reads the answer with the object model's C functions
 * (platform/plist/PropertyListC.h):
 *
 *   CFDictionaryRef sensors = ReadM1Sensors();   // "pACC MTR Temp Sensor0" -> 48.5
 *   CFIndex count = CFDictionaryGetCount(sensors);
 *   ... CFDictionaryGetKeysAndValues, CFStringGetCString, CFNumberGetValue ...
 *   CFRelease(sensors);
 *
 * The dictionary is immutable and the caller's: its keys are strings, its values f64 numbers;
 * it is empty, never null, when nothing can be read. Each call makes and releases its own
 * event-system client; no state; any thread. On Linux the sensors are the machine's hwmon inputs
 * (platform/hoststats), named "<chip> <label>".
 */
#pragma once

#include "platform/plist/PropertyListC.h"

#ifdef __cplusplus
extern "C" {
#endif

CFDictionaryRef ReadM1Sensors(void);
/* The same below another root folder, for tests. */
CFDictionaryRef ReadM1SensorsAt(const char* root);

#ifdef __cplusplus
}
#endif

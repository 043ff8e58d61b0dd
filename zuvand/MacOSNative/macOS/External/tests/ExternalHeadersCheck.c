/* The module's exported C headers compiled as C: their _Static_assert checks run here too, and
 * the functions are called from C, as a C host calls them; the C++ test compares the answers.
 * The C library's own statfs header comes first, as a C host's would. */
#include <sys/statfs.h>

#include <stdio.h>
#include <string.h>

#include "MacOSNative/macOS/External/HIDTemperatureSensors.h"
#include "MacOSNative/macOS/External/SMC.h"
#include "MacOSNative/macOS/External/UsedSpace.h"

size_t macosnative_c_smc_record_size(void);
size_t macosnative_c_statfs_record_size(void);
int macosnative_c_library_statfs(const char* path);
double macosnative_c_die_temperature(void);
uint64_t macosnative_c_used_space(uint64_t blocks, uint64_t freeBlocks, uint32_t blockSize);
long macosnative_c_sensor_lines(const char* root, char* text, size_t size);

size_t macosnative_c_smc_record_size(void) {
    return sizeof(SMCKeyData_t);
}

size_t macosnative_c_statfs_record_size(void) {
    return sizeof(struct platform_mounts_statfs);
}

/* The C library's statfs, beside the platform's record: 0 when it answers. */
int macosnative_c_library_statfs(const char* path) {
    struct statfs record;
    return statfs(path, &record);
}

/* -1 when the controller has no die temperature. */
double macosnative_c_die_temperature(void) {
    double celsius = 0;
    return SMCGetCPUTemperature(SMCKeyTC0D, &celsius) ? celsius : -1;
}

uint64_t macosnative_c_used_space(uint64_t blocks, uint64_t freeBlocks, uint32_t blockSize) {
    struct platform_mounts_statfs record;
    memset(&record, 0, sizeof record);
    strcpy(record.f_mntonname, "/");
    strcpy(record.f_fstypename, "ext4");
    record.f_blocks = blocks;
    record.f_bfree = freeBlocks;
    record.f_bsize = blockSize;
    return getUsedSpace(&record);
}

/* The sensors below `root` as "name=millidegrees" lines, in the dictionary's order; the count,
 * or -1 when an entry is not a string and an f64 number, the answer was not the caller's alone,
 * or the text does not fit. The answer is released either way. */
long macosnative_c_sensor_lines(const char* root, char* text, size_t size) {
    enum { kMost = 32 };
    CFTypeRef names[kMost];
    CFTypeRef readings[kMost];
    CFDictionaryRef sensors = ReadM1SensorsAt(root);
    CFIndex count = CFDictionaryGetCount(sensors);
    long answer = count;
    size_t used = 0;
    text[0] = '\0';
    if (CFGetTypeID(sensors) != CFDictionaryGetTypeID() || CFGetRetainCount(sensors) != 1 || count > kMost) {
        answer = -1;
        count = 0;
    }
    CFDictionaryGetKeysAndValues(sensors, names, readings);
    for (CFIndex i = 0; i < count && answer >= 0; ++i) {
        char name[128];
        double celsius = 0;
        if (CFGetTypeID(names[i]) != CFStringGetTypeID() || CFGetTypeID(readings[i]) != CFNumberGetTypeID() ||
            !CFNumberIsFloatType((CFNumberRef)readings[i]) ||
            !CFStringGetCString((CFStringRef)names[i], name, sizeof name, kCFStringEncodingUTF8) ||
            !CFNumberGetValue((CFNumberRef)readings[i], kCFNumberFloat64Type, &celsius)) {
            answer = -1;
            break;
        }
        /* Whole millidegrees: no decimal point, so no locale in the text. */
        const int written = snprintf(text + used, size - used, "%s=%ld\n", name, (long)(celsius * 1000 + 0.5));
        if (written < 0 || (size_t)written >= size - used) {
            answer = -1;
            break;
        }
        used += (size_t)written;
    }
    CFRelease(sensors);
    return answer;
}

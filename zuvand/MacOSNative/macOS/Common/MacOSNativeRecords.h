/*
 * The fixed-layout C records through which the native collector module hands every result to its
 * host, and the host's callback types. A host written in C or C++ includes this file unchanged.
 *
 *   static void onDevice(const device_perf_event_t* event) { printf("%u\n", event->gpu_count); }
 *   static void onLog(uint32_t level, const char* subsystem, const char* message) { ... }
 *
 * Layout: natural alignment of a 64-bit platform, native byte order; the size of every record and
 * the offset of every placed field are checked below at compile time. Ownership: a record passed
 * to a callback lives on the calling source's stack and is valid only during the call; its
 * pointer texts are heap copies that the source frees right after the callback returns. The host
 * copies what it keeps and frees nothing. device_info_t and os_info_t are the host's own,
 * passed in to be filled.
 */
#ifndef MACOSNATIVE_RECORDS_H
#define MACOSNATIVE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* One name for the compile-time assertion of both languages, so the layout checks at the end run
   in a C host and in a C++ one alike. */
#define MACOSNATIVE_CHECK(condition, message) static_assert(condition, message)
extern "C" {
#else
/* The C11 keyword takes the same two arguments as the C++ one, so the check lines need no second
   form. */
#define MACOSNATIVE_CHECK(condition, message) _Static_assert(condition, message)
#endif

/* The # operator turns the record's name into text, so a failed check reads "os_info_t size". The
   macro ends without a semicolon; the place of use supplies it. */
#define MACOSNATIVE_SIZE(type, size) MACOSNATIVE_CHECK(sizeof(type) == (size), #type " size")
/* Moving or widening a field usually shifts an offset and stops the build. A field dropped into
   existing padding, such as the 4 bytes after gpu_count, shifts nothing and passes both kinds of
   check, so a new field needs a check line of its own. */
#define MACOSNATIVE_AT(type, field, offset) \
    MACOSNATIVE_CHECK(offsetof(type, field) == (offset), #type "." #field " offset")

/* ---- Log collector ---------------------------------------------------------------------- */

/* Level (0 verbose ... 5 critical), subsystem, message; both texts valid only during the call. */
typedef void (*logsCollectorCallback)(uint32_t level, const char* subsystem, const char* message);

/* ---- Device sample ---------------------------------------------------------------------- */

typedef struct cpu_utilization_t {
    float user_percent;
    float idle_percent;
    float system_percent;
    float total_time;
} cpu_utilization_t;

typedef struct gpu_utilization_t {
    /* Stored in the record itself, so there is no pointer to follow; 255 bytes of text and a
       terminating NUL fill it. */
    char model[256];
    uint32_t vendor_id;
    uint32_t device_id;
    uint64_t total_memory;
    /* A 32-bit number rather than a bool, so it takes the same 4 bytes in C and C++. */
    uint32_t integrated;
    uint32_t utilization;
} gpu_utilization_t;

typedef struct network_info_t {
    uint32_t in_errors;
    uint32_t out_errors;
} network_info_t;

/* Five fields of 8 bytes. The latencies and the free space are doubles and can carry a fraction;
   the two speeds are whole numbers. */
typedef struct disk_info_t {
    double read_latency;
    double write_latency;
    uint64_t read_speed;
    uint64_t write_speed;
    double total_free_space;
} disk_info_t;

typedef struct memory_info_t {
    uint64_t total_physical;
    uint64_t committed_bytes_in_use;
    float usage_percent;
    float paging_file_usage;
} memory_info_t;

typedef struct thermal_info_t {
    /* Unsigned and whole, so neither a fraction nor a value below zero can be passed. */
    uint64_t cpu_temperature;
} thermal_info_t;

/* The size, 272, is a multiple of 8, so the elements of the array in device_perf_event_t lie back
   to back with capacity_remaining aligned in each. */
typedef struct battery_info_t {
    char serial_no[256];
    uint64_t capacity_remaining;
    float charge_rate;
    float discharge_rate;
} battery_info_t;

/* Everything is held by value, with no pointer at any depth, so a host can keep a whole sample
   past the callback with one struct assignment. */
typedef struct device_perf_event_t {
    cpu_utilization_t cpu_utilization;
    /* The array after it has room for 3. A host that loops up to this count relies on it never
       being larger, or it would read into network_info. */
    uint32_t gpu_count;
    gpu_utilization_t gpu_utilization[3];
    network_info_t network_info;
    disk_info_t disk_info;
    memory_info_t memory_info;
    thermal_info_t thermal_info;
    /* Bounded by 3 in the same way; battery_info is the last field, so an index past it leaves the
       record. */
    uint32_t battery_count;
    battery_info_t battery_info[3];
} device_perf_event_t;

typedef void (*devicePerfEventsCallback)(const device_perf_event_t* event);

/* ---- Device and operating-system information (caller-owned) ----------------------------- */

typedef struct device_info_t {
    /* The six texts are arrays inside the host's own record, so filling it hands over no heap
       memory and leaves nothing to free. */
    char vendor[256];
    char model[256];
    char serial[256];
    char computerName[256];
    char processor[256];
    char systemType[256];
    uint64_t memoryBytes;
} device_info_t;

/* Its widest member is a 4-byte number, so the record needs only 4-byte alignment and ends at 520
   without padding. */
typedef struct os_info_t {
    char name[256];
    char version[256];
    uint32_t major;
    uint32_t minor;
} os_info_t;

/* ---- Resource consumers ----------------------------------------------------------------- */

typedef struct app_resource_consumer_t {
    /* This 4-byte count is what separates the layout from device_resource_consumer_t, which starts
       with cpu_usage_percent; the two records cannot be read through each other's type. */
    uint32_t process_count;
    float cpu_usage_percent;
    float memory_usage_percent;
    uint64_t disk_io_bytes_sec;
    uint64_t network_interface_bytes_sec;
    /* Three separate fields, not an array, so code that wants to go over them must name each one.
       The GPU names are not repeated here; they are in device_resource_consumer_t. */
    float gpu_usage0;
    float gpu_usage1;
    float gpu_usage2;
    /* Copying the record copies only the addresses of these three texts. A host that keeps an
       entry past the callback must duplicate the texts themselves. */
    char* user;
    char* packageName;
    char* processName;
} app_resource_consumer_t;

typedef struct device_resource_consumer_t {
    float cpu_usage_percent;
    float memory_usage_percent;
    uint64_t disk_io_bytes_sec;
    uint64_t network_interface_bytes_sec;
    float gpu_usage0;
    float gpu_usage1;
    float gpu_usage2;
    /* Pointers again, so these names need duplicating like the texts of the application entries if
       they are to outlive the callback. */
    char* gpu_name0;
    char* gpu_name1;
    char* gpu_name2;
} device_resource_consumer_t;

/* One allocation holds the whole event apart from its texts: the 50 application entries are
   embedded, so the record has the same size however many are in use. */
typedef struct resource_consumer_event_t {
    uint64_t timestamp;
    /* A loop up to this count relies on it staying within 50; entry 50 would already overlap
       device_resource_consumer. */
    uint32_t app_resource_consumer_count;
    app_resource_consumer_t app_resource_consumer[50];
    device_resource_consumer_t device_resource_consumer;
} resource_consumer_event_t;

typedef void (*eventCallback)(const resource_consumer_event_t* event);

/* ---- Users ------------------------------------------------------------------------------ */

enum { UE_LOGON = 1, UE_LOGOUT = 2, UE_LOGON_FAILED = 3, UE_LOCK = 20, UE_UNLOCK = 21, UE_SLEEP = 40, UE_WAKE = 41 };

typedef struct user_event_t {
    /* Takes the UE_ values, which come in separate groups (1 to 3, 20 and 21, 40 and 41), so a
       switch suits them better than a table indexed by type. Zero is none of them. */
    uint32_t type;
    uint32_t uid;
    uint32_t sid;
    /* This flag and the next are single bytes, and together they use half of the 4 bytes before
       the pointer. */
    uint8_t fromLoginWindow;
    uint8_t userKnown;
    char* user;
} user_event_t;

typedef void (*userEventsCallback)(const user_event_t* event);

/* ---- Processes -------------------------------------------------------------------------- */

enum { PE_STARTED = 200, PE_ENDED = 201, PE_ACTIVATED = 210, PE_DEACTIVATED = 211 };

/* One layout serves all the PE_ kinds, so a field that has no bearing on a kind is still present
   in its record. */
typedef struct process_event_t {
    uint32_t eventType;
    uint32_t auditType;
    uint32_t pid;
    uint32_t ppid;
    uint32_t uid;
    uint32_t ruid;
    uint32_t sid;
    uint32_t exitStatus;
    char* path;
    /* The length of argv. Nothing in the layout promises a null entry after the last argument, so
       walk argv by this count. */
    uint32_t argc;
    /* Two levels of pointers: keeping the arguments past the callback means copying the array and
       each text it points to. */
    char** argv;
    char* user;
    /* This text and shortVersion are pointers to const, unlike path and user, so C++ code that
       edits or frees through them needs a cast. */
    const char* publisher;
    const char* shortVersion;
} process_event_t;

typedef void (*processEventsCallback)(const process_event_t* event);

/* ---- Network adapters ------------------------------------------------------------------- */

typedef uint32_t net_event_l2_type_t;
/* The record field uses the uint32_t typedef above, not the enum's own type, whose size C leaves
   to the compiler; that keeps the field at 4 bytes. Zero is a real kind here, so a zero-filled
   record reads as NET_EVENT_L2_CONNECTED. */
enum { NET_EVENT_L2_CONNECTED = 0, NET_EVENT_L2_DISCONNECTED = 1, NET_EVENT_L2_RECONFIG = 2, NET_EVENT_L2_STATS = 3 };

typedef struct net_event_common_t {
    char* nic_description;
    char* l2_connection_breadcrumb;
    char* physical_address;
    char* nic_type;
} net_event_common_t;

typedef struct net_event_ip_t {
    /* The four switches are 32-bit integers placed together; they fill 16 bytes, so the pointers
       after them start aligned without a gap. */
    int32_t ipv4_enabled;
    int32_t ipv4_dhcp_enabled;
    int32_t ipv6_enabled;
    int32_t ipv6_dhcp_enabled;
    /* A plural name still stands for one text, not an array of texts: the type is a single char
       pointer, as it is for the servers and gateways. */
    char* ipv4_addresses;
    char* ipv4_dns_servers;
    char* ipv4_gateways;
    char* ipv4_dhcp_server;
    char* ipv6_addresses;
    char* ipv6_dns_servers;
    char* ipv6_gateways;
    char* ipv6_dhcp_server;
} net_event_ip_t;

typedef struct net_event_dot11_basic_t {
    char* dot11_mode;
    char* dot11_available_modes;
    char* dot11_wifi_generation;
    /* The two 4-byte numbers stand next to each other and share one 8-byte slot; split up among
       the pointers, each would cost 4 bytes of padding. */
    float dot11_frequency;
    int32_t dot11_channel;
    char* dot11_ssid;
    char* dot11_bssid;
    char* dot11_bss_ipv4address;
    char* dot11_bss_available_modes;
    char* dot11_bss_wifi_generation;
} net_event_dot11_basic_t;

typedef struct net_event_dot11_security_t {
    int32_t dot11_bss_wps_enabled;
    char* dot11_bss_wps_modes;
    char* dot11_auth_type;
    char* dot11_encryption;
    char* dot11_security_standard;
} net_event_dot11_security_t;

typedef struct net_event_l2_stats_t {
    uint64_t l2_tx_link_speed_bits_ps;
    uint64_t l2_rx_link_speed_bits_ps;
    uint64_t l2_tx_avg_bps;
    uint64_t l2_rx_avg_bps;
} net_event_l2_stats_t;

typedef struct net_event_dot11_stats_t {
    /* All three readings are signed; received signal strength is commonly a negative number, so an
       unsigned copy would turn it into a huge one. */
    int32_t dot11_signal_quality;
    int32_t dot11_rssi;
    int32_t dot11_signal_noise;
} net_event_dot11_stats_t;

/* The six sections are embedded, not pointed to, so every event type carries all of them and a
   host never has to test a section for null. The texts inside them are still pointers with the
   callback's lifetime. */
typedef struct net_event_l2_t {
    net_event_l2_type_t event_type;
    net_event_common_t common_info;
    net_event_ip_t ip_info;
    net_event_dot11_basic_t dot11_basic_info;
    net_event_dot11_security_t dot11_security_info;
    net_event_l2_stats_t l2_stats_info;
    net_event_dot11_stats_t dot11_stats_info;
} net_event_l2_t;

typedef struct device_network_adapter_t {
    char* nic_description;
    char* nic_manufacturer;
    char* nic_model;
    char* nic_type;
    char* driver_name;
    char* driver_provider;
    char* driver_version;
    uint64_t driver_published_date;
    uint64_t driver_install_date;
    /* Signed, unlike the two dates before it, so a negative code survives. */
    int32_t driver_problem;
    char* driver_problem_description;
    char* physical_address;
} device_network_adapter_t;

typedef void (*netAdapterCallback)(const device_network_adapter_t* adapter);
/* Adapters and their events go to the host through separate callback types with different records,
   so one function cannot serve both. */
typedef void (*netEventCallback)(const net_event_l2_t* event);

/* ---- Services --------------------------------------------------------------------------- */

typedef uint32_t service_event_type_t;
/* Zero means installed, so a zero-filled record passes for a real event; in user and process
   events 0 names no kind. */
enum { SE_INSTALLED = 0, SE_REMOVED = 1 };

typedef struct service_event_t {
    service_event_type_t eventType;
    uint64_t timestamp;
    uint32_t pid;
    char* service;
    char* program;
    char* user;
} service_event_t;

typedef void (*serviceEventCallback)(const service_event_t* event);

/* ---- Assets ----------------------------------------------------------------------------- */

typedef struct asset_event_t {
    uint64_t memoryBytes;
    char* processor;
    char* firmwareVersion;
    char* systemType;
    char* timeZone;
    /* The amount is a double and the percentage a float, so the pair ends in 4 bytes of padding
       that bring the record to a multiple of 8. */
    double diskFreeSpace;
    float diskFreeSpacePercentage;
} asset_event_t;

typedef void (*assetEventCallback)(const asset_event_t* event);

/* ---- Reports: kernel panics, application crashes and hangs ------------------------------ */

typedef struct system_crash_event_t {
    /* This record holds its texts by pointer while app_crash_event_t holds them inline, so a plain
       struct copy is enough to keep the latter but not this one. */
    char* crashPath;
    char* version;
    char* process;
    char* stackTrace;
    uint64_t timestamp;
} system_crash_event_t;

typedef void (*systemCrashEventCallback)(const system_crash_event_t* event);

/* No pointers: at 3608 bytes it is large, but one assignment keeps it whole after the callback
   returns. */
typedef struct app_crash_event_t {
    char application[256];
    /* Both paths have 1024 bytes against 256 for the other texts; a terminated path can be at most
       1023 bytes long. */
    char appPath[1024];
    uint64_t crashTime;
    char version[256];
    char publisher[256];
    char user[256];
    uint64_t moduleTimeStamp;
    char module[256];
    char modulePath[1024];
    char moduleVersion[256];
    uint64_t appTimeStamp;
} app_crash_event_t;

typedef void (*appCrashEventCallback)(const app_crash_event_t* event);

/* Similar to app_unresponsive_event_t but without pid and user, and with version ahead of appPath,
   so the two types are not interchangeable. */
typedef struct app_hang_event_t {
    char* application;
    char* version;
    char* appPath;
    char* publisher;
    uint64_t duration;
} app_hang_event_t;

typedef void (*appHangEventCallback)(const app_hang_event_t* event);

/* ---- Applications ----------------------------------------------------------------------- */

typedef uint32_t app_change_method_t;
/* The values of AppChangeMethod: Installation, Uninstall, InstallUpdate. */
enum { APP_CHANGE_INSTALLATION = 0, APP_CHANGE_UNINSTALL = 1, APP_CHANGE_INSTALL_UPDATE = 2 };

/* No padding: the arrays follow the 4-byte method directly, and the record is 2052 bytes. */
typedef struct app_change_event_t {
    app_change_method_t method;
    /* Chars need no alignment, so the path can start at offset 4. An 8-byte number added to this
       record would raise its alignment to 8 and bring in padding: appended at the end, it would
       land at 2056 and make the size 2064. */
    char path[1024];
    char name[256];
    char version[256];
    char short_version[256];
    char copy_right[256];
} app_change_event_t;

typedef void (*appChangeEventCallback)(const app_change_event_t* event);

typedef struct app_unresponsive_event_t {
    uint32_t pid;
    char* application;
    char* appPath;
    char* user;
    char* version;
    char* publisher;
    uint64_t duration;
} app_unresponsive_event_t;

typedef void (*appUnresponsiveEventCallback)(const app_unresponsive_event_t* event);

/* ---- Operating-system updates ----------------------------------------------------------- */

typedef uint32_t system_update_type_t;
/* Here too zero is a real kind, an installation, so a record must have its type set rather than
   left at zero. */
enum { SYSTEM_UPDATE_INSTALL = 0, SYSTEM_UPDATE_UNINSTALL = 1 };

typedef struct system_update_event_t {
    system_update_type_t type;
    char* title;
    char* revisionNumber;
    uint64_t timestamp;
} system_update_event_t;

typedef void (*systemUpdateCallback)(const system_update_event_t* event);

/* ---- Layout checks ---------------------------------------------------------------------- */

MACOSNATIVE_SIZE(cpu_utilization_t, 16);
/* Four floats in a row, so the offsets go up by 4 and no padding arises. */
MACOSNATIVE_AT(cpu_utilization_t, user_percent, 0);
MACOSNATIVE_AT(cpu_utilization_t, idle_percent, 4);
MACOSNATIVE_AT(cpu_utilization_t, system_percent, 8);
MACOSNATIVE_AT(cpu_utilization_t, total_time, 12);

MACOSNATIVE_SIZE(gpu_utilization_t, 280);
MACOSNATIVE_AT(gpu_utilization_t, model, 0);
MACOSNATIVE_AT(gpu_utilization_t, vendor_id, 256);
MACOSNATIVE_AT(gpu_utilization_t, device_id, 260);
/* 256 + 4 + 4 = 264, a multiple of 8, so the 64-bit memory size follows the two ids directly. */
MACOSNATIVE_AT(gpu_utilization_t, total_memory, 264);
MACOSNATIVE_AT(gpu_utilization_t, integrated, 272);
MACOSNATIVE_AT(gpu_utilization_t, utilization, 276);

MACOSNATIVE_SIZE(network_info_t, 8);
MACOSNATIVE_AT(network_info_t, in_errors, 0);
MACOSNATIVE_AT(network_info_t, out_errors, 4);

MACOSNATIVE_SIZE(disk_info_t, 40);
MACOSNATIVE_AT(disk_info_t, read_latency, 0);
MACOSNATIVE_AT(disk_info_t, write_latency, 8);
MACOSNATIVE_AT(disk_info_t, read_speed, 16);
MACOSNATIVE_AT(disk_info_t, write_speed, 24);
MACOSNATIVE_AT(disk_info_t, total_free_space, 32);

MACOSNATIVE_SIZE(memory_info_t, 24);
/* Two 8-byte numbers and two floats: 8 + 8 + 4 + 4 = 24. */
MACOSNATIVE_AT(memory_info_t, total_physical, 0);
MACOSNATIVE_AT(memory_info_t, committed_bytes_in_use, 8);
MACOSNATIVE_AT(memory_info_t, usage_percent, 16);
MACOSNATIVE_AT(memory_info_t, paging_file_usage, 20);

MACOSNATIVE_SIZE(thermal_info_t, 8);
MACOSNATIVE_AT(thermal_info_t, cpu_temperature, 0);

MACOSNATIVE_SIZE(battery_info_t, 272);
MACOSNATIVE_AT(battery_info_t, serial_no, 0);
MACOSNATIVE_AT(battery_info_t, capacity_remaining, 256);
MACOSNATIVE_AT(battery_info_t, charge_rate, 264);
MACOSNATIVE_AT(battery_info_t, discharge_rate, 268);

MACOSNATIVE_SIZE(device_perf_event_t, 1768);
MACOSNATIVE_AT(device_perf_event_t, cpu_utilization, 0);
MACOSNATIVE_AT(device_perf_event_t, gpu_count, 16);
/* The count ends at 20 and the array holds 64-bit numbers, so 4 bytes of padding put it at 24.
   Three elements of 280 bytes then take 840, and network_info starts at 864. */
MACOSNATIVE_AT(device_perf_event_t, gpu_utilization, 24);
MACOSNATIVE_AT(device_perf_event_t, network_info, 864);
MACOSNATIVE_AT(device_perf_event_t, disk_info, 872);
MACOSNATIVE_AT(device_perf_event_t, memory_info, 912);
MACOSNATIVE_AT(device_perf_event_t, thermal_info, 936);
MACOSNATIVE_AT(device_perf_event_t, battery_count, 944);
/* The same gap again: the count ends at 948, the array starts at 952, and 3 * 272 = 816 brings the
   record to 1768. */
MACOSNATIVE_AT(device_perf_event_t, battery_info, 952);

MACOSNATIVE_SIZE(device_info_t, 1544);
MACOSNATIVE_AT(device_info_t, vendor, 0);
MACOSNATIVE_AT(device_info_t, model, 256);
MACOSNATIVE_AT(device_info_t, serial, 512);
MACOSNATIVE_AT(device_info_t, computerName, 768);
MACOSNATIVE_AT(device_info_t, processor, 1024);
MACOSNATIVE_AT(device_info_t, systemType, 1280);
/* Six texts of 256 bytes make 1536, already a multiple of 8, so the memory size follows without a
   gap. */
MACOSNATIVE_AT(device_info_t, memoryBytes, 1536);

MACOSNATIVE_SIZE(os_info_t, 520);
MACOSNATIVE_AT(os_info_t, name, 0);
MACOSNATIVE_AT(os_info_t, version, 256);
MACOSNATIVE_AT(os_info_t, major, 512);
MACOSNATIVE_AT(os_info_t, minor, 516);

MACOSNATIVE_SIZE(app_resource_consumer_t, 72);
MACOSNATIVE_AT(app_resource_consumer_t, process_count, 0);
MACOSNATIVE_AT(app_resource_consumer_t, cpu_usage_percent, 4);
MACOSNATIVE_AT(app_resource_consumer_t, memory_usage_percent, 8);
/* The three 4-byte fields before it end at 12, and the 64-bit number moves on to 16. */
MACOSNATIVE_AT(app_resource_consumer_t, disk_io_bytes_sec, 16);
MACOSNATIVE_AT(app_resource_consumer_t, network_interface_bytes_sec, 24);
MACOSNATIVE_AT(app_resource_consumer_t, gpu_usage0, 32);
MACOSNATIVE_AT(app_resource_consumer_t, gpu_usage1, 36);
MACOSNATIVE_AT(app_resource_consumer_t, gpu_usage2, 40);
/* The third GPU figure ends at 44; the pointer needs a multiple of 8, hence 48. Three pointers end
   the record at 72. */
MACOSNATIVE_AT(app_resource_consumer_t, user, 48);
MACOSNATIVE_AT(app_resource_consumer_t, packageName, 56);
MACOSNATIVE_AT(app_resource_consumer_t, processName, 64);

MACOSNATIVE_SIZE(device_resource_consumer_t, 64);
MACOSNATIVE_AT(device_resource_consumer_t, cpu_usage_percent, 0);
MACOSNATIVE_AT(device_resource_consumer_t, memory_usage_percent, 4);
/* With no process count in front, the two percentages fill exactly 8 bytes and no padding is
   needed here. */
MACOSNATIVE_AT(device_resource_consumer_t, disk_io_bytes_sec, 8);
MACOSNATIVE_AT(device_resource_consumer_t, network_interface_bytes_sec, 16);
MACOSNATIVE_AT(device_resource_consumer_t, gpu_usage0, 24);
MACOSNATIVE_AT(device_resource_consumer_t, gpu_usage1, 28);
MACOSNATIVE_AT(device_resource_consumer_t, gpu_usage2, 32);
/* The GPU figures end at 36, so 4 bytes of padding come before the first name. */
MACOSNATIVE_AT(device_resource_consumer_t, gpu_name0, 40);
MACOSNATIVE_AT(device_resource_consumer_t, gpu_name1, 48);
MACOSNATIVE_AT(device_resource_consumer_t, gpu_name2, 56);

MACOSNATIVE_SIZE(resource_consumer_event_t, 3680);
MACOSNATIVE_AT(resource_consumer_event_t, timestamp, 0);
MACOSNATIVE_AT(resource_consumer_event_t, app_resource_consumer_count, 8);
MACOSNATIVE_AT(resource_consumer_event_t, app_resource_consumer, 16);
/* The entries start at 16 and take 50 * 72 = 3600 bytes, which gives 3616. Changing the array's
   length or the entry's size changes this offset and the record size, and a host built with the
   earlier layout would misread the event. */
MACOSNATIVE_AT(resource_consumer_event_t, device_resource_consumer, 3616);

MACOSNATIVE_SIZE(user_event_t, 24);
MACOSNATIVE_AT(user_event_t, type, 0);
MACOSNATIVE_AT(user_event_t, uid, 4);
MACOSNATIVE_AT(user_event_t, sid, 8);
MACOSNATIVE_AT(user_event_t, fromLoginWindow, 12);
MACOSNATIVE_AT(user_event_t, userKnown, 13);
/* The two single-byte flags end at 14, so 2 bytes of padding precede the pointer. */
MACOSNATIVE_AT(user_event_t, user, 16);

MACOSNATIVE_SIZE(process_event_t, 80);
MACOSNATIVE_AT(process_event_t, eventType, 0);
MACOSNATIVE_AT(process_event_t, auditType, 4);
MACOSNATIVE_AT(process_event_t, pid, 8);
MACOSNATIVE_AT(process_event_t, ppid, 12);
MACOSNATIVE_AT(process_event_t, uid, 16);
MACOSNATIVE_AT(process_event_t, ruid, 20);
MACOSNATIVE_AT(process_event_t, sid, 24);
MACOSNATIVE_AT(process_event_t, exitStatus, 28);
/* Eight 32-bit fields fill 32 bytes, so path is aligned as it comes. A ninth would push it to 40
   and move all that follows. */
MACOSNATIVE_AT(process_event_t, path, 32);
MACOSNATIVE_AT(process_event_t, argc, 40);
/* argc ends at 44, and the pointer after it waits until 48. */
MACOSNATIVE_AT(process_event_t, argv, 48);
MACOSNATIVE_AT(process_event_t, user, 56);
MACOSNATIVE_AT(process_event_t, publisher, 64);
MACOSNATIVE_AT(process_event_t, shortVersion, 72);

/* Four pointers of 8 bytes. Where pointers have 4 bytes the size would be 16, and the build stops
   instead of producing a module and a host that disagree. */
MACOSNATIVE_SIZE(net_event_common_t, 32);
MACOSNATIVE_AT(net_event_common_t, nic_description, 0);
MACOSNATIVE_AT(net_event_common_t, l2_connection_breadcrumb, 8);
MACOSNATIVE_AT(net_event_common_t, physical_address, 16);
MACOSNATIVE_AT(net_event_common_t, nic_type, 24);

MACOSNATIVE_SIZE(net_event_ip_t, 80);
MACOSNATIVE_AT(net_event_ip_t, ipv4_enabled, 0);
MACOSNATIVE_AT(net_event_ip_t, ipv4_dhcp_enabled, 4);
MACOSNATIVE_AT(net_event_ip_t, ipv6_enabled, 8);
MACOSNATIVE_AT(net_event_ip_t, ipv6_dhcp_enabled, 12);
MACOSNATIVE_AT(net_event_ip_t, ipv4_addresses, 16);
MACOSNATIVE_AT(net_event_ip_t, ipv4_dns_servers, 24);
MACOSNATIVE_AT(net_event_ip_t, ipv4_gateways, 32);
MACOSNATIVE_AT(net_event_ip_t, ipv4_dhcp_server, 40);
MACOSNATIVE_AT(net_event_ip_t, ipv6_addresses, 48);
MACOSNATIVE_AT(net_event_ip_t, ipv6_dns_servers, 56);
MACOSNATIVE_AT(net_event_ip_t, ipv6_gateways, 64);
MACOSNATIVE_AT(net_event_ip_t, ipv6_dhcp_server, 72);

MACOSNATIVE_SIZE(net_event_dot11_basic_t, 72);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_mode, 0);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_available_modes, 8);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_wifi_generation, 16);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_frequency, 24);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_channel, 28);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_ssid, 32);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_bssid, 40);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_bss_ipv4address, 48);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_bss_available_modes, 56);
MACOSNATIVE_AT(net_event_dot11_basic_t, dot11_bss_wifi_generation, 64);

MACOSNATIVE_SIZE(net_event_dot11_security_t, 40);
MACOSNATIVE_AT(net_event_dot11_security_t, dot11_bss_wps_enabled, 0);
/* The 4-byte switch before it leaves 4 bytes of padding ahead of the first pointer. */
MACOSNATIVE_AT(net_event_dot11_security_t, dot11_bss_wps_modes, 8);
MACOSNATIVE_AT(net_event_dot11_security_t, dot11_auth_type, 16);
MACOSNATIVE_AT(net_event_dot11_security_t, dot11_encryption, 24);
MACOSNATIVE_AT(net_event_dot11_security_t, dot11_security_standard, 32);

MACOSNATIVE_SIZE(net_event_l2_stats_t, 32);
MACOSNATIVE_AT(net_event_l2_stats_t, l2_tx_link_speed_bits_ps, 0);
MACOSNATIVE_AT(net_event_l2_stats_t, l2_rx_link_speed_bits_ps, 8);
MACOSNATIVE_AT(net_event_l2_stats_t, l2_tx_avg_bps, 16);
MACOSNATIVE_AT(net_event_l2_stats_t, l2_rx_avg_bps, 24);

MACOSNATIVE_SIZE(net_event_dot11_stats_t, 12);
MACOSNATIVE_AT(net_event_dot11_stats_t, dot11_signal_quality, 0);
MACOSNATIVE_AT(net_event_dot11_stats_t, dot11_rssi, 4);
MACOSNATIVE_AT(net_event_dot11_stats_t, dot11_signal_noise, 8);

MACOSNATIVE_SIZE(net_event_l2_t, 280);
MACOSNATIVE_AT(net_event_l2_t, event_type, 0);
/* event_type takes 4 bytes, but common_info begins with a pointer and so starts at 8. From there
   the sections follow without gaps: 8 + 32 = 40, 40 + 80 = 120, 120 + 72 = 192. */
MACOSNATIVE_AT(net_event_l2_t, common_info, 8);
MACOSNATIVE_AT(net_event_l2_t, ip_info, 40);
MACOSNATIVE_AT(net_event_l2_t, dot11_basic_info, 120);
MACOSNATIVE_AT(net_event_l2_t, dot11_security_info, 192);
MACOSNATIVE_AT(net_event_l2_t, l2_stats_info, 232);
/* The last section is 12 bytes long and ends at 276; 4 bytes of tail padding make the size 280. */
MACOSNATIVE_AT(net_event_l2_t, dot11_stats_info, 264);

MACOSNATIVE_SIZE(device_network_adapter_t, 96);
MACOSNATIVE_AT(device_network_adapter_t, nic_description, 0);
MACOSNATIVE_AT(device_network_adapter_t, nic_manufacturer, 8);
MACOSNATIVE_AT(device_network_adapter_t, nic_model, 16);
MACOSNATIVE_AT(device_network_adapter_t, nic_type, 24);
MACOSNATIVE_AT(device_network_adapter_t, driver_name, 32);
MACOSNATIVE_AT(device_network_adapter_t, driver_provider, 40);
MACOSNATIVE_AT(device_network_adapter_t, driver_version, 48);
MACOSNATIVE_AT(device_network_adapter_t, driver_published_date, 56);
MACOSNATIVE_AT(device_network_adapter_t, driver_install_date, 64);
MACOSNATIVE_AT(device_network_adapter_t, driver_problem, 72);
/* driver_problem ends at 76, so its description starts at 80 after 4 bytes of padding. */
MACOSNATIVE_AT(device_network_adapter_t, driver_problem_description, 80);
MACOSNATIVE_AT(device_network_adapter_t, physical_address, 88);

MACOSNATIVE_SIZE(service_event_t, 48);
MACOSNATIVE_AT(service_event_t, eventType, 0);
/* This record has two gaps, one after eventType and one after pid, because each 4-byte field is
   followed by an 8-byte one. */
MACOSNATIVE_AT(service_event_t, timestamp, 8);
MACOSNATIVE_AT(service_event_t, pid, 16);
MACOSNATIVE_AT(service_event_t, service, 24);
MACOSNATIVE_AT(service_event_t, program, 32);
MACOSNATIVE_AT(service_event_t, user, 40);

MACOSNATIVE_SIZE(asset_event_t, 56);
MACOSNATIVE_AT(asset_event_t, memoryBytes, 0);
MACOSNATIVE_AT(asset_event_t, processor, 8);
MACOSNATIVE_AT(asset_event_t, firmwareVersion, 16);
MACOSNATIVE_AT(asset_event_t, systemType, 24);
MACOSNATIVE_AT(asset_event_t, timeZone, 32);
MACOSNATIVE_AT(asset_event_t, diskFreeSpace, 40);
MACOSNATIVE_AT(asset_event_t, diskFreeSpacePercentage, 48);

MACOSNATIVE_SIZE(system_crash_event_t, 40);
MACOSNATIVE_AT(system_crash_event_t, crashPath, 0);
MACOSNATIVE_AT(system_crash_event_t, version, 8);
MACOSNATIVE_AT(system_crash_event_t, process, 16);
MACOSNATIVE_AT(system_crash_event_t, stackTrace, 24);
MACOSNATIVE_AT(system_crash_event_t, timestamp, 32);

MACOSNATIVE_SIZE(app_crash_event_t, 3608);
MACOSNATIVE_AT(app_crash_event_t, application, 0);
MACOSNATIVE_AT(app_crash_event_t, appPath, 256);
/* 256 + 1024 = 1280. The other two times also fall on multiples of 8, at 2056 and 3600, so the
   record has no padding at all. */
MACOSNATIVE_AT(app_crash_event_t, crashTime, 1280);
MACOSNATIVE_AT(app_crash_event_t, version, 1288);
MACOSNATIVE_AT(app_crash_event_t, publisher, 1544);
MACOSNATIVE_AT(app_crash_event_t, user, 1800);
MACOSNATIVE_AT(app_crash_event_t, moduleTimeStamp, 2056);
MACOSNATIVE_AT(app_crash_event_t, module, 2064);
MACOSNATIVE_AT(app_crash_event_t, modulePath, 2320);
MACOSNATIVE_AT(app_crash_event_t, moduleVersion, 3344);
MACOSNATIVE_AT(app_crash_event_t, appTimeStamp, 3600);

MACOSNATIVE_SIZE(app_hang_event_t, 40);
MACOSNATIVE_AT(app_hang_event_t, application, 0);
MACOSNATIVE_AT(app_hang_event_t, version, 8);
MACOSNATIVE_AT(app_hang_event_t, appPath, 16);
MACOSNATIVE_AT(app_hang_event_t, publisher, 24);
MACOSNATIVE_AT(app_hang_event_t, duration, 32);

MACOSNATIVE_SIZE(app_change_event_t, 2052);
MACOSNATIVE_AT(app_change_event_t, method, 0);
/* Starts right after the 4-byte method; 4 + 1024 + 4 * 256 = 2052 gives the record size. */
MACOSNATIVE_AT(app_change_event_t, path, 4);
MACOSNATIVE_AT(app_change_event_t, name, 1028);
MACOSNATIVE_AT(app_change_event_t, version, 1284);
MACOSNATIVE_AT(app_change_event_t, short_version, 1540);
MACOSNATIVE_AT(app_change_event_t, copy_right, 1796);

MACOSNATIVE_SIZE(app_unresponsive_event_t, 56);
MACOSNATIVE_AT(app_unresponsive_event_t, pid, 0);
/* pid is followed by 4 bytes of padding; five pointers then run from 8 to 48, where duration
   starts. */
MACOSNATIVE_AT(app_unresponsive_event_t, application, 8);
MACOSNATIVE_AT(app_unresponsive_event_t, appPath, 16);
MACOSNATIVE_AT(app_unresponsive_event_t, user, 24);
MACOSNATIVE_AT(app_unresponsive_event_t, version, 32);
MACOSNATIVE_AT(app_unresponsive_event_t, publisher, 40);
MACOSNATIVE_AT(app_unresponsive_event_t, duration, 48);

MACOSNATIVE_SIZE(system_update_event_t, 32);
MACOSNATIVE_AT(system_update_event_t, type, 0);
/* type takes 4 bytes and 4 more are padding, so the three 8-byte fields run from 8 to 32. */
MACOSNATIVE_AT(system_update_event_t, title, 8);
MACOSNATIVE_AT(system_update_event_t, revisionNumber, 16);
MACOSNATIVE_AT(system_update_event_t, timestamp, 24);

#ifdef __cplusplus
}
#endif

#endif /* MACOSNATIVE_RECORDS_H */

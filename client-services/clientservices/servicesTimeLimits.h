/*
 * How long the daemon waits for others: a connection's registration and a
 * run of the services script, then the script's process group between its
 * SIGTERM and its SIGKILL; and the interval over which each peer user's
 * warnings are counted. The tests shorten them through the environment;
 * only a daemon that root started takes them from there, so whoever starts
 * a set-uid copy cannot cut a root script short.
 *
 *    ServicesTimeLimits limits = ServicesReadTimeLimits();
 *    ... limits.scriptMs ...
 */
#pragma once

constexpr const char *SERVICES_CONNECTION_TIMEOUT_VARIABLE = "ZCS_CONNECTION_TIMEOUT_MS";
constexpr const char *SERVICES_SCRIPT_TIMEOUT_VARIABLE = "ZCS_SCRIPT_TIMEOUT_MS";
constexpr const char *SERVICES_SCRIPT_KILL_DELAY_VARIABLE = "ZCS_SCRIPT_KILL_DELAY_MS";
constexpr const char *SERVICES_PEER_WARNING_INTERVAL_VARIABLE = "ZCS_PEER_WARNING_INTERVAL_MS";

constexpr int SERVICES_CONNECTION_TIMEOUT_MS = 2000;
constexpr int SERVICES_SCRIPT_TIMEOUT_MS = 60000;
constexpr int SERVICES_SCRIPT_KILL_DELAY_MS = 5000;
constexpr int SERVICES_PEER_WARNING_INTERVAL_MS = 10000;

/* Milliseconds each. */
struct ServicesTimeLimits {
   int connectionMs;          // from a connection's accept to its registration message
   int scriptMs;              // one run of the services script
   int scriptKillDelayMs;     // from the script group's SIGTERM to its SIGKILL
   int peerWarningIntervalMs; // a peer user's few warnings per interval
};

/*
 * The defaults above; when the real user is root, a variable above set to a
 * whole number from 1 to 2^31-1 replaces its default.
 */
ServicesTimeLimits ServicesReadTimeLimits(void);

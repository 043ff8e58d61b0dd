/*
 * The identity of the product the library runs in: product bits, name,
 * version, build number, capabilities, host directory and bundle
 * identifier, with built-in defaults. Each field is set at most once per
 * process (the first value wins); readers get the value or the default. The
 * state also travels as a text of "key=value;" pairs.
 *
 *    const char *name = ProductState_GetName();        // "Quorvant Zenlith" by default
 *    char *text = ProductState_Serialize(PRODUCTSTATE_FLAG_NAME);  // caller frees
 *
 * Strings returned by the getters belong to the product state and live as
 * long as the process. Fields and caches are published with compare-and-
 * swap, so any thread may read or set them without a lock.
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"

/* Field bits of ProductState_Serialize and ProductState_Deserialize. */
enum {
   PRODUCTSTATE_FLAG_PRODUCT = 1,
   PRODUCTSTATE_FLAG_NAME = 2,
   PRODUCTSTATE_FLAG_VERSION = 4,
   PRODUCTSTATE_FLAG_BUILDNUMBER = 8,
   PRODUCTSTATE_FLAG_CAPABILITIES = 16,
   PRODUCTSTATE_FLAG_BUNDLEID = 128,
};

/* Capability bit: the preference store uses the host directory. */
constexpr uint64_t PRODUCTSTATE_CAP_HOST_DIRECTORY = 1;

/* Sets every field once; ignored when the state was already set. */
void ProductState_Set(uint32_t product, const char *name, const char *version, uint64_t buildNumber,
                      uint64_t capabilities, const char *bundleIdentifier);
void ProductState_SetProduct(uint32_t product);
void ProductState_SetName(const char *name);
void ProductState_SetHostDirectory(const char *directory);

uint32_t ProductState_GetProduct(void); // 16 when unset or 0
Bool ProductState_IsProduct(uint32_t mask);
Bool ProductState_TestProductBit2(void);
const char *ProductState_GetName(void);
const char *ProductState_GetVersion(void);
uint64_t ProductState_GetBuildNumber(void);
const char *ProductState_GetBuildString(void); // "build-1234", "build-00000" without one
const char *ProductState_GetFullVersion(void); // version, a blank, the build string
const char *ProductState_GetCompilationOption(void);
const char *ProductState_GetRegistryPath(void);
char *ProductState_GetRegistryPathForName(const char *name); // caller frees
const char *ProductState_GetHostDirectory(void);
uint64_t ProductState_GetCapabilities(void);
const char *ProductState_GetBundleIdentifier(void);
void ProductState_GetVersionNumbers(unsigned *major, unsigned *minor, unsigned *patch);

/* Compatibility: reported product 0 until one is set; version the product's until one is set. */
void ProductState_SetCompatibility(uint32_t product, const char *version);
void ProductState_GetCompatibility(uint32_t *product, const char **version);

/* The selected pairs, values escaped with "#" and two hex digits; caller frees. */
char *ProductState_Serialize(uint32_t mask);

/* Sets the state from a serialized text; returns the bits of the keys found. */
uint32_t ProductState_Deserialize(const char *text);

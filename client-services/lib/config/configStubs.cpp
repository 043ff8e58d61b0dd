/*
 * The configuration layer's write side, which this system does not have:
 * fatal stubs whose texts name the files and lines of the layer they stand
 * for ("lib/config/configTypeUL" for the typed getters' companions,
 * "lib/config/configUL" for the rest), so a caller that reaches one is told
 * exactly which.
 */
#include "lib/public/config.h"
#include "lib/public/csVerify.h"

namespace {

constexpr char kTypedTag[] = "lib/config/configTypeUL";
constexpr int kTypedLine = 41;
constexpr char kLayerTag[] = "lib/config/configUL";

} // namespace

void
Config_GetStringStub(void)
{
   Fatal_NotImplemented(kTypedTag, kTypedLine);
}

void
Config_GetBoolStub(void)
{
   Fatal_NotImplemented(kTypedTag, kTypedLine);
}

void
Config_GetLongStub(void)
{
   Fatal_NotImplemented(kTypedTag, kTypedLine);
}

void
Config_GetInt64Stub(void)
{
   Fatal_NotImplemented(kTypedTag, kTypedLine);
}

void
Config_GetDoubleStub(void)
{
   Fatal_NotImplemented(kTypedTag, kTypedLine);
}

void
Config_GetPathNameStub(void)
{
   Fatal_NotImplemented(kTypedTag, kTypedLine);
}

void
Config_Stub1(void)
{
   Fatal_NotImplemented(kLayerTag, 70);
}

void
Config_Stub2(void)
{
   Fatal_NotImplemented(kLayerTag, 77);
}

void
Config_Stub3(void)
{
   Fatal_NotImplemented(kLayerTag, 128);
}

void
Config_Stub4(void)
{
   Fatal_NotImplemented(kLayerTag, 135);
}

void
Config_Stub5(void)
{
   Fatal_NotImplemented(kLayerTag, 142);
}

void
Config_Stub6(void)
{
   Fatal_NotImplemented(kLayerTag, 149);
}

void
Config_Stub7(void)
{
   Fatal_NotImplemented(kLayerTag, 157);
}

void
Config_Stub8(void)
{
   Fatal_NotImplemented(kLayerTag, 191);
}

void
Config_Stub9(void)
{
   Fatal_NotReached(kLayerTag, 120);
}
